#pragma once

#include "hash_pool.h"
#include "http_multi.h"
#include "job_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFilesDownload;
class CHttpTransfer;

// Up to W piece transfers on their way at once, driven from the worker thread
// through one multi handle over keep-alive connections. Each received piece
// is judged by its length and then by its MD5, which the hash pool computes
// while the other transfers go on; only a verified piece is handed out for
// writing. A discarded piece is asked for again 500 ms (job clock) later in
// its own slot, without holding up the others. Each slot holds one piece, so
// at most W pieces are in memory.
class CTransferScheduler {
public:
    // A verified piece, valid until Written or the scheduler's end.
    struct CVerified {
        DownloadEntry* entry;
        const PieceRecord* piece;
        const char* data;
        uint32_t size;
    };

    CTransferScheduler(CFilesDownload& job, unsigned slots);
    // Ends every transfer and drops the pieces in hand. Their bytes stay in
    // inFlightBytes: the failure phase or the worker's idle pass clears it.
    ~CTransferScheduler();
    CTransferScheduler(const CTransferScheduler&) = delete;
    CTransferScheduler& operator=(const CTransferScheduler&) = delete;

    bool HasFreeSlot() const;
    // Whether no piece is in hand.
    bool Idle() const;
    // How many pieces of entry are in hand: always its first ones, since
    // pieces are started in order and leave the entry when written.
    size_t InHand(const DownloadEntry& entry) const;

    // Starts fetching piece (of entry, which must stay put while the piece is
    // in hand) from url in a free slot.
    void Start(DownloadEntry& entry, const PieceRecord& piece, const std::string& url);
    // Drives the transfers until a piece is verified and returns it, the one
    // started first when several are; nullptr once the job is found paused
    // (or when no piece is in hand).
    const CVerified* NextVerified();
    // The piece NextVerified returned is written: counts it as confirmed
    // and frees its slot.
    void Written(const CVerified& verified);

private:
    struct CSlot;
    enum class SlotState { Free, Transferring, Hashing, Verified, Waiting };

    void Enter(CSlot& slot, SlotState state);
    void Attempt(CSlot& slot);
    void Judge(CSlot& slot, FetchResult result);
    void Discard(CSlot& slot);
    void EndTransfer(CSlot& slot);
    void Uncount(CSlot& slot);
    CSlot* SlotOf(CURL* easy);
    // Finished transfers, expired ones, finished digests and due retries;
    // false when a transfer found the job paused.
    bool Advance();
    void Wait();

    CFilesDownload& job;
    std::vector<std::unique_ptr<CSlot>> slots;
    uint64_t started = 0;
    // Declared in this order so the pool, which wakes the multi handle and
    // reads the slots' buffers, ends first.
    CHttpMulti multi;
    CHashPool pool;
};
