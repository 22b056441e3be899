#include "check_pipeline.h"

#include "files_download.h"
#include "md5.h"

#include <algorithm>
#include <exception>
#include <new>

CCheckPipeline::CCheckPipeline(CFilesDownload& checkedJob, Judged onJudged)
    : job(checkedJob), judged(std::move(onJudged)) {
    unsigned threads = job.checkThreads;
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
    slots = std::make_unique<CSlot[]>(depth);
}

DownloadEntry& CCheckPipeline::BeginFile() {
    return files.emplace_back().entry;
}

bool CCheckPipeline::Allocate(CSlot& slot) {
    if (!slot.data) {
        slot.data.reset(new (std::nothrow) char[capacity == 0 ? 1 : capacity]);
    }
    return slot.data != nullptr;
}

void CCheckPipeline::FreeBuffers() {
    for (unsigned i = 0; i < depth; ++i) {
        slots[i].data.reset();
    }
}

char* CCheckPipeline::Buffer(uint32_t size) {
    if (size > capacity) {
        // Every buffer is of one size, so memory stays within usable pieces.
        Finish();
        FreeBuffers();
        capacity = size;
        const uint64_t fit = kMaxBytesInHand / std::max<uint64_t>(capacity, 1);
        usable = memoryShort ? 1 : static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, depth));
        head = 0;
    }
    while (count >= usable) {
        ApplyOldest();
    }
    if (Allocate(Tail())) {
        return Tail().data.get();
    }
    // No room for one more piece: finish those in hand and keep a single
    // buffer, as a check on one thread would.
    Finish();
    FreeBuffers();
    memoryShort = true;
    usable = 1;
    head = 0;
    return Allocate(Tail()) ? Tail().data.get() : nullptr;
}

void CCheckPipeline::Submit(const PieceRecord& piece) {
    CSlot& slot = Tail();
    slot.piece = &piece;
    slot.file = &files.back();
    slot.job.data = slot.data.get();
    slot.job.size = PieceLength(piece);
    if (pool) {
        pool->Submit(slot.job);
    } else {
        try {
            slot.job.digest = Md5Hex(slot.job.data, slot.job.size);
        } catch (const std::exception&) {
            slot.job.digest.clear(); // no memory for the text: matches no digest
        }
        slot.job.done.store(true, std::memory_order_release);
    }
    ++count;
    ++slot.file->inHand;
    // Verdicts already known go out at once, so confirmedBytes keeps moving.
    while (count > 0 && CHashPool::Done(slots[head].job)) {
        ApplyOldest();
    }
}

void CCheckPipeline::Missing(const PieceRecord& piece) {
    Finish();
    files.back().entry.pieces.push_back(piece);
}

void CCheckPipeline::EndFile(CheckResult result) {
    files.back().ended = true;
    files.back().result = result;
    HandOn();
}

void CCheckPipeline::Finish() {
    while (count > 0) {
        ApplyOldest();
    }
    HandOn();
}

void CCheckPipeline::ApplyOldest() {
    CSlot& slot = slots[head];
    if (pool) {
        pool->Wait(slot.job);
    }
    // Out of the ring first: appending to the entry may throw.
    head = (head + 1) % usable;
    --count;
    --slot.file->inHand;
    const PieceRecord& piece = *slot.piece;
    if (slot.job.digest == piece.digest) {
        std::lock_guard guard(job.lock);
        job.confirmedBytes += slot.job.size;
    } else {
        slot.file->entry.pieces.push_back(piece);
    }
    HandOn();
}

void CCheckPipeline::HandOn() {
    while (!files.empty() && files.front().ended && files.front().inHand == 0) {
        CFile file = std::move(files.front());
        files.pop_front();
        judged(file.entry, file.result);
    }
}
