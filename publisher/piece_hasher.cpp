#include "piece_hasher.h"

#include "hash_pool.h"
#include "md5.h"
#include "source_reader.h"
#include "text.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One piece on its way: the pool thread that hashes it reads it into bytes
// first, at offset; its bytes stay put until the pool is done with them.
struct CSlot {
    std::unique_ptr<char[]> bytes;
    CHashJob job;
    PieceRecord* piece = nullptr; // where the digest goes; nullptr while the slot is free
    uint64_t offset = 0;
    std::string readError; // why the read failed, when job.filled is false
};

// The slots a reader fills and the pool hashes. A slot is taken again as soon
// as its piece is done, in whatever order the pool finishes them, so one slow
// thread does not hold the reader up. Waits for every slot still in the pool,
// whatever way Hash leaves.
class CSlotRing {
public:
    CSlotRing(CHashPool& pool, size_t count) : pool(pool), slots(count) {
        // Shared with the pool, which may call it after a Wait has returned.
        pool.SetNotify([signal = signal] {
            std::lock_guard guard(signal->lock);
            signal->finished.notify_one();
        });
    }
    ~CSlotRing() {
        for (CSlot& slot : slots) {
            if (slot.piece) {
                pool.Wait(slot.job);
            }
        }
    }
    CSlotRing(const CSlotRing&) = delete;
    CSlotRing& operator=(const CSlotRing&) = delete;

    size_t Size() const { return slots.size(); }
    CSlot& operator[](size_t index) { return slots[index]; }

    // A slot that is free or whose piece is done, waiting for one if need be.
    CSlot& Available() {
        std::unique_lock guard(signal->lock);
        for (;;) {
            for (CSlot& slot : slots) {
                if (!slot.piece || CHashPool::Done(slot.job)) {
                    return slot;
                }
            }
            signal->finished.wait(guard);
        }
    }

    // Waits for the slot's piece and stores its digest; false when it could
    // not be read (see readError) or its digest not be computed.
    bool Collect(CSlot& slot) {
        if (!slot.piece) {
            return true;
        }
        pool.Wait(slot.job);
        slot.piece->digest = slot.job.digest;
        slot.piece = nullptr;
        return slot.job.filled && slot.job.digest.size() == 32;
    }

private:
    struct CSignal {
        std::mutex lock;
        std::condition_variable finished;
    };
    CHashPool& pool;
    std::vector<CSlot> slots;
    std::shared_ptr<CSignal> signal = std::make_shared<CSignal>();
};

} // namespace

CPieceHasher::CPieceHasher(CSourceReader& reader, uint32_t pieceSize, unsigned threads)
    : reader(reader), pieceSize(pieceSize), threads(threads) {}

std::vector<FileRecord> CPieceHasher::Plan(const std::vector<ClientFile>& files) const {
    std::vector<FileRecord> records(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        FileRecord& record = records[i];
        record.name = Utf8ToUtf16(files[i].name);
        record.size = static_cast<uint32_t>(files[i].size);
        for (uint64_t first = 0; first < files[i].size; first += pieceSize) {
            const uint64_t length = std::min<uint64_t>(pieceSize, files[i].size - first);
            PieceRecord piece;
            piece.first = static_cast<uint32_t>(first);
            piece.last = static_cast<uint32_t>(first + length - 1);
            record.pieces.push_back(std::move(piece));
        }
    }
    return records;
}

bool CPieceHasher::Hash(const std::vector<ClientFile>& files, std::vector<FileRecord>& records,
                        std::string& error) {
    const unsigned wanted = threads ? threads : CHashPool::UsableCores();
    return wanted <= 1 ? HashHere(files, records, error) : HashInPool(files, records, error);
}

bool CPieceHasher::HashHere(const std::vector<ClientFile>& files, std::vector<FileRecord>& records,
                            std::string& error) {
    // Blocks that stay in the processor's cache between the read and the digest.
    constexpr uint32_t kBlockBytes = 64 * 1024;
    std::unique_ptr<char[]> block(new char[kBlockBytes]);
    CMd5Stream digest;
    uint64_t done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string where = DisplayPath(files[i].relative) + ": ";
        if (!reader.Open(files[i].path, error)) {
            error = where + "cannot be read: " + error;
            return false;
        }
        for (PieceRecord& piece : records[i].pieces) {
            digest.Reset();
            for (uint32_t left = PieceLength(piece); left > 0;) {
                const uint32_t size = std::min(left, kBlockBytes);
                if (!reader.Read(block.get(), size, error)) {
                    error = where + "cannot be read: " + error;
                    reader.Close();
                    return false;
                }
                digest.Update(block.get(), size);
                left -= size;
            }
            piece.digest = digest.Finish();
            if (piece.digest.size() != 32) {
                error = "the digest could not be computed";
                reader.Close();
                return false;
            }
            done += PieceLength(piece);
            if (onProgress) {
                onProgress(done);
            }
        }
        const bool ended = reader.AtEnd(error);
        reader.Close();
        if (!ended) {
            error = where + "cannot be read: " + error;
            return false;
        }
    }
    return true;
}

bool CPieceHasher::HashInPool(const std::vector<ClientFile>& files,
                              std::vector<FileRecord>& records, std::string& error) {
    CHashPool pool(threads);
    const uint64_t byBytes = std::max<uint64_t>(2, kMaxHeldBytes / pieceSize);
    // Four pieces per thread: enough queued that the threads keep busy while
    // the reader waits for a core of its own.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(4 * pool.Threads() + 2, byBytes));
    CSlotRing ring(pool, std::max<size_t>(count, 2));
    // A small client needs no buffers of the whole piece size.
    uint32_t largest = 1;
    for (const FileRecord& record : records) {
        for (const PieceRecord& piece : record.pieces) {
            largest = std::max(largest, PieceLength(piece));
        }
    }
    for (size_t i = 0; i < ring.Size(); ++i) {
        CSlot& slot = ring[i];
        slot.bytes.reset(new char[largest]);
        slot.job.hashInPlace = [&slot, this] {
            // Straight from the system's cache where the file can be mapped.
            CMd5Stream md5;
            switch (reader.HashAt(slot.offset, slot.job.size, md5)) {
            case MappedHash::Done:
                slot.job.digest = md5.Finish();
                slot.job.filled = true;
                return true;
            case MappedHash::Short:
                slot.readError = "the file became shorter while it was read";
                slot.job.digest.clear();
                slot.job.filled = false;
                return true;
            case MappedHash::Unavailable:
                break;
            }
            return false;
        };
        slot.job.fill = [&slot, this] {
            return reader.ReadAt(slot.offset, slot.bytes.get(), slot.job.size, slot.readError);
        };
    }

    uint64_t done = 0;
    std::string where;
    auto collect = [&](CSlot& slot) {
        const uint64_t length = slot.piece ? PieceLength(*slot.piece) : 0;
        if (!ring.Collect(slot)) {
            error = slot.job.filled ? "the digest could not be computed"
                                    : where + "cannot be read: " + slot.readError;
            return false;
        }
        done += length;
        if (length && onProgress) {
            onProgress(done);
        }
        return true;
    };
    // Every piece of the file open is read before it is closed; the first
    // failure is the one told.
    auto collectAll = [&] {
        bool fine = true;
        std::string first;
        for (size_t i = 0; i < ring.Size(); ++i) {
            if (!collect(ring[i]) && fine) {
                fine = false;
                first = error;
            }
        }
        if (!fine) {
            error = first;
        }
        return fine;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        where = DisplayPath(files[i].relative) + ": ";
        if (!reader.Open(files[i].path, error)) {
            error = where + "cannot be read: " + error;
            return false;
        }
        for (PieceRecord& piece : records[i].pieces) {
            CSlot& slot = ring.Available();
            if (!collect(slot)) {
                const std::string first = error;
                collectAll();
                error = first;
                reader.Close();
                return false;
            }
            slot.offset = piece.first;
            slot.job.data = slot.bytes.get();
            slot.job.size = PieceLength(piece);
            slot.piece = &piece;
            pool.Submit(slot.job);
        }
        if (!collectAll()) {
            reader.Close();
            return false;
        }
        const bool ended = reader.AtEnd(error);
        reader.Close();
        if (!ended) {
            error = where + "cannot be read: " + error;
            return false;
        }
    }
    return true;
}
