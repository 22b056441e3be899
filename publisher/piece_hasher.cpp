#include "piece_hasher.h"

#include "hash_pool.h"
#include "md5.h"
#include "md5_lanes.h"
#include "source_reader.h"
#include "text.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Pieces of one file on their way: the pool thread that hashes them reads
// them into bytes first; their bytes stay put until the pool is done with
// them. Where several digests cost about what one does (Md5LanesAvailable),
// a slot takes up to kMd5Lanes pieces and hashes them side by side.
struct CSlot {
    std::vector<std::unique_ptr<char[]>> bytes; // one per piece the slot can take
    CHashJob job;
    std::vector<PieceRecord*> pieces;    // where the digests go; empty while the slot is free
    std::vector<std::u16string> digests; // of the pieces, when more than one
    std::string readError;               // why the read failed, when job.filled is false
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
            if (!slot.pieces.empty()) {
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
                if (slot.pieces.empty() || CHashPool::Done(slot.job)) {
                    return slot;
                }
            }
            signal->finished.wait(guard);
        }
    }

    // Waits for the slot's pieces and stores their digests; false when they
    // could not be read (see readError) or a digest not be computed.
    bool Collect(CSlot& slot) {
        if (slot.pieces.empty()) {
            return true;
        }
        pool.Wait(slot.job);
        bool fine = slot.job.filled;
        for (size_t i = 0; i < slot.pieces.size(); ++i) {
            std::u16string& digest = slot.pieces.size() == 1 ? slot.job.digest : slot.digests[i];
            fine = fine && digest.size() == 32;
            slot.pieces[i]->digest = std::move(digest);
        }
        slot.pieces.clear();
        return fine;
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

// Reads the slot's pieces and hashes them side by side; always true (the
// slot's job is done), with job.filled false when a read fell short.
bool HashSideBySide(CSourceReader& reader, CSlot& slot) {
    const void* data[kMd5Lanes];
    size_t sizes[kMd5Lanes];
    for (size_t k = 0; k < slot.pieces.size(); ++k) {
        const PieceRecord& piece = *slot.pieces[k];
        data[k] = slot.bytes[k].get();
        sizes[k] = PieceLength(piece);
        if (!reader.ReadAt(piece.first, slot.bytes[k].get(), sizes[k], slot.readError)) {
            slot.job.filled = false;
            return true;
        }
    }
    Md5Lanes(data, sizes, slot.pieces.size(), slot.digests.data());
    slot.job.filled = true;
    return true;
}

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
    const size_t group = Md5LanesAvailable() ? kMd5Lanes : 1;
    const uint64_t byBytes = std::max<uint64_t>(2, kMaxHeldBytes / pieceSize / group);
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
        for (size_t k = 0; k < group; ++k) {
            slot.bytes.emplace_back(new char[largest]);
        }
        slot.digests.resize(group);
        slot.job.hashInPlace = [&slot, this] {
            if (slot.pieces.size() > 1) {
                return HashSideBySide(reader, slot);
            }
            // Straight from the system's cache where the file can be mapped.
            CMd5Stream md5;
            switch (reader.HashAt(slot.pieces.front()->first, slot.job.size, md5)) {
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
            return reader.ReadAt(slot.pieces.front()->first, slot.bytes.front().get(),
                                 slot.job.size, slot.readError);
        };
    }

    uint64_t done = 0;
    std::string where;
    auto collect = [&](CSlot& slot) {
        uint64_t length = 0;
        for (const PieceRecord* piece : slot.pieces) {
            length += PieceLength(*piece);
        }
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
        std::vector<PieceRecord>& pieces = records[i].pieces;
        for (size_t p = 0; p < pieces.size(); p += group) {
            CSlot& slot = ring.Available();
            if (!collect(slot)) {
                const std::string first = error;
                collectAll();
                error = first;
                reader.Close();
                return false;
            }
            for (size_t k = p; k < std::min(p + group, pieces.size()); ++k) {
                slot.pieces.push_back(&pieces[k]);
            }
            slot.job.data = slot.bytes.front().get();
            slot.job.size = PieceLength(pieces[p]);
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
