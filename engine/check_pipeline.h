#pragma once

#include "hash_pool.h"
#include "job_types.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CFilesDownload;

// The digests of the check on several cores. The caller reads the files'
// pieces in order and hands each one in; a few threads compute the MD5s; the
// verdicts are applied on the caller's thread in piece order, as a check on
// one thread applies them: an intact piece adds its length to the job's
// confirmedBytes under its lock, any other is appended to its file's entry.
// The last digests of one file may still be computed while the next file is
// read. At most as many pieces as the threads and kReadAhead more, and about
// kMaxBytesInHand bytes of them, are in memory at once.
class CCheckPipeline {
public:
    static constexpr unsigned kReadAhead = 2;
    static constexpr uint64_t kMaxBytesInHand = 64u << 20;

    // Called with each file's entry once all its verdicts and those of the
    // files before it are applied, with the result the reader ended it with.
    using Judged = std::function<void(DownloadEntry& entry, CheckResult result)>;

    // Digests on job.options.checkThreads threads: 0 one per core this process may
    // run on, at most CHashPool::kMaxThreads; 1 on the caller's thread.
    CCheckPipeline(CFilesDownload& job, Judged judged);
    // Digests still being computed are waited for; their verdicts are dropped.
    ~CCheckPipeline() = default;
    CCheckPipeline(const CCheckPipeline&) = delete;
    CCheckPipeline& operator=(const CCheckPipeline&) = delete;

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
    struct CBuffer {
        CHashJob job;
        std::unique_ptr<char[]> data;
        bool busy = false;
    };
    // A piece handed in. Its buffer goes back as soon as it is hashed, in
    // whatever order the threads finish; its verdict waits for those before it.
    struct CPiece {
        const PieceRecord* piece = nullptr;
        CFile* file = nullptr;
        CBuffer* buffer = nullptr; // while it is being hashed
        bool intact = false;
    };

    // A free buffer among the usable ones that holds capacity bytes.
    CBuffer* TakeBuffer();
    void FreeBuffers();
    // Notes every digest done, gives its buffer back and applies the verdicts
    // now due.
    void Collect();
    // Blocks until a digest in hand is done.
    void WaitForDigest();
    // Applies the verdict of the oldest piece, which has been hashed.
    void ApplyOldest();
    // Hands on the files at the front that have ended and have no piece in hand.
    void HandOn();

    CFilesDownload& job;
    Judged judged;
    unsigned depth = 1;
    // Files begun and not yet handed on, in order; the last may still be read.
    std::deque<CFile> files;
    std::unique_ptr<CBuffer[]> buffers;
    // Buffers in use at the current capacity, within kMaxBytesInHand.
    unsigned usable = 1;
    // Every buffer holds this many bytes; a larger piece replaces them all.
    uint32_t capacity = 0;
    // Set once a buffer could not be had: from then on one piece at a time.
    bool memoryShort = false;
    // The buffer of the last Buffer call, for Submit.
    CBuffer* reserved = nullptr;
    // The pieces in hand, the oldest at head: a ring of kPiecesPerBuffer x
    // depth records, so that one slow digest does not hold up the others.
    static constexpr unsigned kPiecesPerBuffer = 4;
    std::unique_ptr<CPiece[]> pieces;
    unsigned ring = 1;
    unsigned head = 0;
    unsigned count = 0;
    // Counts digests done, so the reader can sleep until the next one.
    std::mutex doneLock;
    std::condition_variable doneSignal;
    uint64_t digestsDone = 0;
    // Declared last: it goes first, finishing every queued digest, before the
    // buffers that hold the bytes and the counter it signals.
    std::unique_ptr<CHashPool> pool;
};
