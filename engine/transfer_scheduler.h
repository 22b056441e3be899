#pragma once

#include "body_sink.h"
#include "hash_pool.h"
#include "http_multi.h"
#include "job_failure.h"
#include "job_types.h"
#include "server_holds.h"
#include "spare_buffers.h"
#include "window_controller.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CFilesDownload;
class CPieceSpool;

enum class WriteResult { Written, Stopped, Failed };

// Piece transfers on their way at once (W, which the window controller
// moves), driven from the worker thread through one multi handle over
// keep-alive connections. A transfer asks for a run of adjacent pieces of one
// file in one closed range; each piece of it is judged alone, by its length
// and then by its MD5, which the hash pool computes while the transfers go
// on, and is handed out for writing as soon as it is verified. A piece that
// fails is asked for again alone; a transfer that ends early asks for the
// rest of its run again. Retries wait 0.5 s, doubling up to 8 s per transfer;
// a 503 or 429 with Retry-After (at most 60 s) holds the requests to the
// server that said it for that long, and only those. A failed attempt notes
// its cause in the job; the job's pieces being written again while no
// transfer waits to retry clears it. The pieces in memory take at most the
// memory budget: a transfer that would need more pauses until pieces are
// written. A piece larger than the whole budget is received into a spool on
// the save folder's file system instead, through one block of memory. With
// a writer, a piece in memory is written by the pool thread that verified it
// (one at a time), so that the worker only receives.
class CTransferScheduler {
public:
    // A verified piece, valid until Written or the scheduler's end.
    // A spooled piece's bytes are in spool, not in data.
    struct CVerified {
        DownloadEntry* entry;
        const PieceRecord* piece;
        const char* data;
        uint32_t size;
        CPieceSpool* spool;
        // How the writer's write of it went, when it was written already.
        std::optional<WriteResult> written;
    };
    // Writes a verified piece in place; called on a pool thread.
    using CWriter = std::function<WriteResult(const CVerified&)>;

    // fixedWindow: 0 lets the controller choose W, from 1 up to mostWindow.
    CTransferScheduler(CFilesDownload& job, unsigned fixedWindow, unsigned mostWindow,
                       uint64_t budget, uint64_t longestRange);
    // Ends every transfer and drops the pieces in hand. Their bytes stay in
    // inFlightBytes: the failure phase or the worker's idle pass clears it.
    ~CTransferScheduler();
    CTransferScheduler(const CTransferScheduler&) = delete;
    CTransferScheduler& operator=(const CTransferScheduler&) = delete;

    // Whether fewer than W transfers are on their way or waiting.
    bool HasFreeSlot() const;
    // Whether no piece is in hand.
    bool Idle() const;
    // How many pieces of entry are in hand: always its first ones, since
    // pieces are started in order and leave the entry when written.
    size_t InHand(const DownloadEntry& entry) const;
    unsigned Window() const { return window.Window(); }
    // Set before the first Start: pieces in memory whose digest matches are
    // written by writer on the thread that hashed them.
    void WriteWhenVerified(CWriter writer) { write = std::move(writer); }

    // Starts fetching entry.pieces from next on (entry must stay put while
    // they are in hand) from url: as many adjacent ones as one request takes.
    void Start(DownloadEntry& entry, size_t next, const std::string& url);
    // Drives the transfers until a piece is verified and returns it, the one
    // started first when several are; nullptr once the job is found paused
    // (or when no piece is in hand).
    const CVerified* NextVerified();
    // A piece verified already or whose digest is being computed, without
    // driving the transfers; nullptr when there is none.
    const CVerified* NextReady();
    // The piece NextVerified or NextReady returned is written: counts it as
    // confirmed and drops it.
    void Written(const CVerified& verified);

private:
    struct CPiece;
    class CRange;
    enum class PieceState { Queued, Hashing, Verified };
    enum class RangeState { Free, Transferring, Waiting };

    CRange& FreeRange();
    void Attempt(CRange& range);
    void Finish(CRange& range, CURLcode code = CURLE_OK);
    void NoteCause(const CRange& range, CURLcode code);
    void Retry(CRange& range, uint32_t delayMs);
    void Hash(CPiece& piece);
    void Discard(CPiece& piece);
    void Drop(CPiece& piece);
    void Uncount(uint64_t bytes);
    bool Charge(size_t bytes);
    // Room for a piece's bytes (limit of them), taken before the first.
    CBodySink::State Reserve(CPiece& piece, size_t limit);
    static uint64_t Received(const CPiece& piece);
    void Release(CPiece& piece);
    void HoldServer(CRange& range);
    // The tick until which range's next request is held, if it is.
    std::optional<uint32_t> HeldUntil(const CRange& range, uint32_t now) const;
    CRange* RangeOf(CURL* easy);
    // A hashed piece whose length and digest match becomes Verified; false
    // otherwise, the piece left as it was.
    bool Verify(CPiece& piece);
    CPiece* FirstVerified();
    void Sample(uint32_t now);
    // Finished transfers, expired ones, finished digests and due retries;
    // false when a transfer found the job paused.
    bool Advance();
    void Wait();

    CFilesDownload& job;
    uint64_t budget;
    uint64_t longestRange;
    uint64_t charged = 0;  // bytes of piece buffers in memory
    CSpareBuffers spare;   // blocks of written pieces, for the next ones
    bool released = false; // charged went down since held transfers were resumed
    uint64_t started = 0;
    uint64_t unasked = 0; // bytes of the job's pieces not yet started
    CServerHolds holds;
    CWindowController window;
    uint32_t periodStart = 0;
    uint64_t periodBytes = 0;
    bool sampled = false; // a period has ended
    // Of the transfers that ended in this period: microseconds before their
    // first byte, and in all.
    uint64_t periodWaited = 0;
    uint64_t periodTook = 0;
    // In this period: more was to be started than W allowed; a transfer
    // waited for memory.
    mutable bool windowFull = false;
    bool heldInPeriod = false;
    CWriter write;
    // One pool thread writes at a time: several writing one file only spin
    // on its lock in the kernel.
    std::mutex writing;
    // How the first write that did not store its piece ended (failed, or
    // stopped by a pause or shutdown): the step ends with it, and the pieces
    // after it are not tried but end the same way (each would make its own
    // attempts at opening the file). Written while every write has stored.
    WriteResult writeEnded = WriteResult::Written; // with writing held
    std::vector<std::unique_ptr<CPiece>> pieces;
    std::vector<std::unique_ptr<CRange>> ranges;
    // Declared in this order so the pool, which wakes the multi handle and
    // reads the pieces' buffers, ends first.
    CHttpMulti multi;
    CHashPool pool;
};
