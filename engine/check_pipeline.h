#pragma once

#include "hash_pool.h"
#include "job_types.h"

#include <cstdint>
#include <memory>

class CFilesDownload;

// The digests of the check on several cores. The caller reads a file's pieces
// in order and hands each one in; a few threads compute the MD5s; the verdicts
// are applied on the caller's thread in piece order, as a check on one thread
// applies them: an intact piece adds its length to confirmedBytes under the
// job's lock, any other is appended to the entry. At most Depth() pieces, and
// about kMaxBytesInHand bytes of them, are in memory at once.
class CCheckPipeline {
public:
    static constexpr uint64_t kMaxBytesInHand = 64u << 20;

    // threads 0 takes one per core this process may run on, at most
    // CHashPool::kMaxThreads; 1 computes every digest on the caller's thread.
    explicit CCheckPipeline(unsigned threads = 0);
    // Waits for the digests still being computed; their verdicts are dropped.
    ~CCheckPipeline();
    CCheckPipeline(const CCheckPipeline&) = delete;
    CCheckPipeline& operator=(const CCheckPipeline&) = delete;

    unsigned Depth() const { return depth; }

    // The verdicts of the pieces handed in from now on go to job and entry.
    // The pipeline must be empty (after Finish or Discard).
    void Begin(CFilesDownload& job, DownloadEntry& entry);
    // Room for the next piece's size bytes; nullptr when no memory can be had
    // for it even with no other piece in hand. May apply the verdicts of the
    // pieces in hand to make room.
    char* Buffer(uint32_t size);
    // Hands in piece, whose bytes the caller has read into the last Buffer.
    // The record must stay put until its verdict is applied.
    void Submit(const PieceRecord& piece);
    // A piece that could not be read in full: appended to the entry after the
    // verdicts of every piece handed in before it.
    void Missing(const PieceRecord& piece);
    // Applies the verdicts of every piece in hand.
    void Finish();
    // Forgets the pieces in hand, once their digests are done, without verdicts.
    void Discard();

private:
    struct CSlot {
        CHashJob job;
        std::unique_ptr<char[]> data;
        const PieceRecord* piece = nullptr;
    };

    CSlot& Tail() { return slots[(head + count) % usable]; }
    bool Allocate(CSlot& slot);
    void FreeBuffers();
    // Waits for the oldest piece in hand and applies its verdict.
    void ApplyOldest();

    unsigned depth = 1;
    std::unique_ptr<CSlot[]> slots;
    // The ring of pieces in hand: the first usable slots, the oldest at head.
    // usable fits the current capacity within kMaxBytesInHand and changes
    // only while the ring is empty.
    unsigned usable = 1;
    unsigned head = 0;
    unsigned count = 0;
    // Every buffer holds this many bytes; a larger piece replaces them all.
    uint32_t capacity = 0;
    // Set once a buffer could not be had: from then on one piece at a time.
    bool memoryShort = false;
    CFilesDownload* job = nullptr;
    DownloadEntry* entry = nullptr;
    // Declared last: it goes first, finishing every queued digest, before the
    // slots that hold the bytes.
    std::unique_ptr<CHashPool> pool;
};
