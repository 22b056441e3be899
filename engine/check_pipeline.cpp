#include "check_pipeline.h"

#include "files_download.h"
#include "md5.h"
#include "platform_files.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

CCheckPipeline::CCheckPipeline(CFilesDownload& checkedJob, Judged onJudged)
    : job(checkedJob), judged(std::move(onJudged)) {
    unsigned threads = job.options.checkThreads;
    if (threads == 0) {
        threads = std::min(CHashPool::UsableCores(), CHashPool::kMaxThreads);
    }
    if (threads > 1) {
        try {
            pool = std::make_unique<CHashPool>(threads);
        } catch (const std::exception&) {
            // No memory for the pool: every digest on the caller's thread.
        }
        if (pool && pool->Threads() == 0) {
            pool.reset();
        }
    }
    // Two pieces more than threads: a thread that finishes a digest finds the
    // next piece already read instead of waiting for the reader to wake.
    depth = pool ? pool->Threads() + kReadAhead : 1;
    buffers = std::make_unique<CBuffer[]>(depth);
    for (unsigned i = 0; i < depth; ++i) {
        CBuffer& buffer = buffers[i];
        // Each thread asks the disk for the bytes a window ahead of the piece
        // it reads: reads from several threads at scattered offsets defeat the
        // kernel's readahead, and this keeps the disk as busy as one
        // sequential reader's readahead would.
        buffer.job.hashInPlace = [&buffer, &files = job.fileLayer] {
            files.WillRead(buffer.local, buffer.offset + kHintAhead, buffer.job.size);
            // Straight from the system's cache where the file can be mapped:
            // no copy into the buffer.
            CMd5Stream md5;
            switch (files.HashAt(buffer.local, buffer.offset, buffer.job.size, md5)) {
            case MappedHash::Done:
                buffer.job.digest = md5.Finish();
                buffer.job.filled = true;
                return true;
            case MappedHash::Short:
                buffer.job.digest.clear();
                buffer.job.filled = false;
                return true;
            case MappedHash::Unavailable:
                break;
            }
            return false;
        };
        buffer.job.fill = [&buffer, &files = job.fileLayer] {
            return files.ReadAt(buffer.local, buffer.offset, buffer.data.get(), buffer.job.size) ==
                   buffer.job.size;
        };
    }
    ring = kPiecesPerBuffer * depth;
    pieces = std::make_unique<CPiece[]>(ring);
    if (pool) {
        pool->SetNotify([this] {
            {
                std::lock_guard guard(doneLock);
                ++digestsDone;
            }
            doneSignal.notify_one();
        });
    }
}

CCheckPipeline::~CCheckPipeline() {
    pool.reset();
    for (CFile& file : files) {
        if (file.local) {
            job.fileLayer.Close(file.local);
        }
    }
}

DownloadEntry& CCheckPipeline::BeginFile() {
    return files.emplace_back().entry;
}

void CCheckPipeline::Opened(std::FILE* local) {
    files.back().local = local;
    if (pool) {
        // The threads' own hints reach only a window past the piece they
        // read: the file's first window is asked for here, in steps no
        // larger than one readahead.
        constexpr uint64_t kStep = 4u << 20;
        for (uint64_t offset = 0; offset < kHintAhead; offset += kStep) {
            job.fileLayer.WillRead(local, offset, kStep);
        }
    }
}

CCheckPipeline::CBuffer* CCheckPipeline::TakeBuffer() {
    CBuffer* empty = nullptr;
    for (unsigned i = 0; i < usable; ++i) {
        CBuffer& buffer = buffers[i];
        if (!buffer.busy && buffer.data) {
            return &buffer;
        }
        if (!buffer.busy && !empty) {
            empty = &buffer;
        }
    }
    if (empty) {
        empty->data.reset(new (std::nothrow) char[capacity == 0 ? 1 : capacity]);
    }
    return empty && empty->data ? empty : nullptr;
}

void CCheckPipeline::FreeBuffers() {
    for (unsigned i = 0; i < depth; ++i) {
        buffers[i].data.reset();
    }
}

bool CCheckPipeline::Reserve(uint32_t size) {
    if (size > capacity) {
        // Every buffer is of one size, so memory stays within usable pieces.
        Finish();
        FreeBuffers();
        capacity = size;
        const uint64_t fit = kMaxBytesInHand / std::max<uint64_t>(capacity, 1);
        usable = memoryShort ? 1 : static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, depth));
    }
    for (;;) {
        Collect();
        if (count < ring) {
            bool allFree = true;
            for (unsigned i = 0; i < usable; ++i) {
                allFree = allFree && !buffers[i].busy;
            }
            reserved = TakeBuffer();
            if (reserved) {
                return true;
            }
            if (allFree) {
                break; // a free buffer could not be filled: no memory
            }
        }
        WaitForDigest();
    }
    // No room for one more piece: finish those in hand and keep a single
    // buffer, as a check on one thread would.
    Finish();
    FreeBuffers();
    memoryShort = true;
    usable = 1;
    reserved = TakeBuffer();
    return reserved != nullptr;
}

void CCheckPipeline::Submit(const PieceRecord& piece) {
    CBuffer& buffer = *reserved;
    reserved = nullptr;
    CFile& file = files.back();
    CPiece& handed = pieces[(head + count) % ring];
    handed.piece = &piece;
    handed.file = &file;
    handed.buffer = &buffer;
    buffer.busy = true;
    buffer.local = file.local;
    buffer.offset = piece.first;
    buffer.job.data = buffer.data.get();
    buffer.job.size = PieceLength(piece);
    ++count;
    ++file.inHand;
    if (pool) {
        pool->Submit(buffer.job);
    } else {
        CHashPool::Compute(buffer.job);
        buffer.job.done.store(true, std::memory_order_release);
    }
    // Verdicts already known go out at once, so confirmedBytes keeps moving.
    Collect();
}

void CCheckPipeline::Missing(const PieceRecord& piece) {
    Finish();
    lastReadInFull = false;
    files.back().entry.pieces.push_back(piece);
}

void CCheckPipeline::EndFile(CheckResult result) {
    files.back().ended = true;
    files.back().result = result;
    HandOn();
}

void CCheckPipeline::Finish() {
    for (;;) {
        Collect();
        if (count == 0) {
            break;
        }
        // The oldest is still being hashed.
        pool->Wait(pieces[head].buffer->job);
    }
    HandOn();
}

void CCheckPipeline::Collect() {
    for (unsigned i = 0; i < count; ++i) {
        CPiece& handed = pieces[(head + i) % ring];
        if (handed.buffer && CHashPool::Done(handed.buffer->job)) {
            handed.readInFull = handed.buffer->job.filled;
            handed.intact = handed.readInFull && handed.buffer->job.digest == handed.piece->digest;
            handed.buffer->busy = false;
            handed.buffer = nullptr;
        }
    }
    while (count > 0 && !pieces[head].buffer) {
        ApplyOldest();
    }
}

void CCheckPipeline::WaitForDigest() {
    uint64_t seen;
    {
        std::lock_guard guard(doneLock);
        seen = digestsDone;
    }
    // A digest done before the count was taken is seen here; one done after
    // changes the count.
    for (unsigned i = 0; i < count; ++i) {
        const CPiece& handed = pieces[(head + i) % ring];
        if (handed.buffer && CHashPool::Done(handed.buffer->job)) {
            return;
        }
    }
    std::unique_lock guard(doneLock);
    doneSignal.wait(guard, [&] { return digestsDone != seen; });
}

void CCheckPipeline::ApplyOldest() {
    const CPiece handed = pieces[head];
    // Out of the ring first: appending to the entry may throw.
    head = (head + 1) % ring;
    --count;
    --handed.file->inHand;
    lastReadInFull = handed.readInFull;
    if (handed.intact) {
        std::lock_guard guard(job.lock);
        job.confirmedBytes += PieceLength(*handed.piece);
    } else {
        handed.file->entry.pieces.push_back(*handed.piece);
    }
    HandOn();
}

void CCheckPipeline::HandOn() {
    while (!files.empty() && files.front().ended && files.front().inHand == 0) {
        if (files.front().local) {
            job.fileLayer.Close(std::exchange(files.front().local, nullptr));
        }
        judged(files.front().entry, files.front().result);
        files.pop_front();
    }
}
