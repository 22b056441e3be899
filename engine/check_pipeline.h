#pragma once

#include "hash_pool.h"
#include "job_types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class CFilesDownload;

// The digests of the check on several cores. The caller reads the files'
// pieces in order and hands each one in; a few threads compute the MD5s; the
// verdicts are applied on the caller's thread in piece order, as a check on
// one thread applies them: an intact piece adds its length to the job's
// confirmedBytes under its lock, any other is appended to its file's entry.
// The last digests of one file may still be computed while the next file is
// read. At most Depth() pieces (the threads and kReadAhead more), and about
// kMaxBytesInHand bytes of them, are in memory at once.
class CCheckPipeline {
public:
    static constexpr unsigned kReadAhead = 2;
    static constexpr uint64_t kMaxBytesInHand = 64u << 20;

    // Called with each file's entry once all its verdicts and those of the
    // files before it are applied, with the result the reader ended it with.
    using Judged = std::function<void(DownloadEntry& entry, CheckResult result)>;

    // Digests on job.checkThreads threads: 0 one per core this process may
    // run on, at most CHashPool::kMaxThreads; 1 on the caller's thread.
    CCheckPipeline(CFilesDownload& job, Judged judged);
    // Digests still being computed are waited for; their verdicts are dropped.
    ~CCheckPipeline() = default;
    CCheckPipeline(const CCheckPipeline&) = delete;
    CCheckPipeline& operator=(const CCheckPipeline&) = delete;

    unsigned Depth() const { return depth; }

    // The entry of the next file, which its verdicts fill; it stays put
    // until it is handed to judged.
    DownloadEntry& BeginFile();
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
    // The reader is done with the file begun last.
    void EndFile(CheckResult result);
    // Applies the verdicts of every piece in hand and hands on every file
    // that has ended.
    void Finish();

private:
    struct CFile {
        DownloadEntry entry;
        unsigned inHand = 0;
        bool ended = false;
        CheckResult result = CheckComplete;
    };
    struct CSlot {
        CHashJob job;
        std::unique_ptr<char[]> data;
        const PieceRecord* piece = nullptr;
        CFile* file = nullptr;
    };

    CSlot& Tail() { return slots[(head + count) % usable]; }
    bool Allocate(CSlot& slot);
    void FreeBuffers();
    // Waits for the oldest piece in hand and applies its verdict.
    void ApplyOldest();
    // Hands on the files at the front that have ended and have no piece in hand.
    void HandOn();

    CFilesDownload& job;
    Judged judged;
    unsigned depth = 1;
    // Files begun and not yet handed on, in order; the last may still be read.
    std::deque<CFile> files;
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
    // Declared last: it goes first, finishing every queued digest, before the
    // slots that hold the bytes.
    std::unique_ptr<CHashPool> pool;
};
