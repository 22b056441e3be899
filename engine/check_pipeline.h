#pragma once

#include "hash_pool.h"
#include "job_types.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CFilesDownload;

// The reads and digests of the check on several cores. The caller walks the
// files' pieces in order and hands each one in; a few threads each read their
// own pieces at their offsets (positional reads through the job's file layer)
// and compute the MD5s; the verdicts are applied on the caller's thread in
// piece order, as a check on one thread applies them: an intact piece adds its
// length to the job's confirmedBytes under its lock, any other (a piece not
// read in full included) is appended to its file's entry. The last pieces of
// one file may still be read and hashed while the next file is walked. At most
// as many pieces as the threads and kReadAhead more, and about
// kMaxBytesInHand bytes of them, are in memory at once.
class CCheckPipeline {
public:
    static constexpr unsigned kReadAhead = 2;
    // Pieces in hand per buffer (their verdicts wait for an older one), so
    // that one slow read or digest does not hold up the others.
    static constexpr unsigned kPiecesPerBuffer = 4;
    static constexpr uint64_t kMaxBytesInHand = 64u << 20;
    // How far ahead of the piece it reads each thread asks the disk to read.
    static constexpr uint64_t kHintAhead = 64u << 20;

    // Called with each file's entry once all its verdicts and those of the
    // files before it are applied, with the result the reader ended it with.
    using Judged = std::function<void(DownloadEntry& entry, CheckResult result)>;

    // Digests on job.options.checkThreads threads: 0 one per core this process may
    // run on, at most CHashPool::kMaxThreads; 1 on the caller's thread.
    CCheckPipeline(CFilesDownload& job, Judged judged);
    // Pieces still being read or hashed are waited for; their verdicts are
    // dropped. Closes every file still open.
    ~CCheckPipeline();
    CCheckPipeline(const CCheckPipeline&) = delete;
    CCheckPipeline& operator=(const CCheckPipeline&) = delete;

    // The entry of the next file, which its verdicts fill; it stays put
    // until it is handed to judged.
    DownloadEntry& BeginFile();
    // The file begun last, opened "rb" through the job's file layer: its
    // pieces are read from it. The pipeline closes it once they are judged.
    void Opened(std::FILE* local);
    // Room for the next piece's size bytes; false when no memory can be had
    // for it even with no other piece in hand. May apply the verdicts of the
    // pieces in hand to make room.
    bool Reserve(uint32_t size);
    // Hands in piece of the opened file, to be read into the last reserved
    // room and hashed. The record must stay put until its verdict is applied.
    void Submit(const PieceRecord& piece);
    // A piece that cannot be read: appended to the entry after the verdicts
    // of every piece handed in before it.
    void Missing(const PieceRecord& piece);
    // Whether the piece whose verdict was applied last had been read in full
    // (false after Missing); meaningful after Finish.
    bool LastReadInFull() const { return lastReadInFull; }
    // The reader is done with the file begun last.
    void EndFile(CheckResult result);
    // Applies the verdicts of every piece in hand and hands on every file
    // that has ended.
    void Finish();

private:
    struct CFile {
        DownloadEntry entry;
        std::FILE* local = nullptr;
        unsigned inHand = 0;
        bool ended = false;
        CheckResult result = CheckComplete;
    };
    struct CBuffer {
        CHashJob job;
        std::unique_ptr<char[]> data;
        bool busy = false;
        // Where the piece in hand is read from.
        std::FILE* local = nullptr;
        uint64_t offset = 0;
    };
    // A piece handed in. Its buffer goes back as soon as it is hashed, in
    // whatever order the threads finish; its verdict waits for those before it.
    struct CPiece {
        const PieceRecord* piece = nullptr;
        CFile* file = nullptr;
        CBuffer* buffer = nullptr; // while it is being read and hashed
        bool intact = false;
        bool readInFull = false;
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
    // Hands on the files at the front that have ended and have no piece in
    // hand, closing them first.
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
    bool lastReadInFull = true;
    // The buffer of the last Reserve call, for Submit.
    CBuffer* reserved = nullptr;
    // The pieces in hand, the oldest at head: a ring of kPiecesPerBuffer x
    // depth records.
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
