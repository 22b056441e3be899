#include "transfer_scheduler.h"

#include "files_download.h"
#include "http_session.h"
#include "http_transfer.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace {

constexpr uint32_t kPieceRetryMs = 500;
// How long a wait for the network may last before the pause, the rate floor
// and the retries are looked at again.
constexpr int kPollMs = 100;

} // namespace

struct CTransferScheduler::CSlot {
    SlotState state = SlotState::Free;
    DownloadEntry* entry = nullptr;
    PieceRecord piece;
    std::string url;
    uint64_t order = 0; // when the piece was started, for handing out in list order
    uint32_t due = 0;   // job tick of the next attempt while Waiting
    CURL* easy = nullptr;
    std::unique_ptr<CHttpTransfer> transfer;
    bool added = false; // easy is in the multi handle
    std::vector<char> buffer;
    CHashJob digest;
    CVerified verified{};

    ~CSlot() {
        transfer.reset();
        if (easy) {
            curl_easy_cleanup(easy);
        }
    }
};

CTransferScheduler::CTransferScheduler(CFilesDownload& filesJob, unsigned count)
    : job(filesJob), multi(count), pool(std::max(1u, std::min(count, CHashPool::UsableCores()))) {
    pool.SetNotify([this] { multi.Wakeup(); });
    slots.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        slots.push_back(std::make_unique<CSlot>());
    }
}

CTransferScheduler::~CTransferScheduler() {
    for (auto& slot : slots) {
        EndTransfer(*slot);
        if (slot->state == SlotState::Hashing) {
            pool.Wait(slot->digest); // the pool reads the buffer until then
        }
    }
}

void CTransferScheduler::Enter(CSlot& slot, SlotState state) {
    slot.state = state;
}

bool CTransferScheduler::HasFreeSlot() const {
    return std::any_of(slots.begin(), slots.end(),
                       [](const auto& slot) { return slot->state == SlotState::Free; });
}

bool CTransferScheduler::Idle() const {
    return std::all_of(slots.begin(), slots.end(),
                       [](const auto& slot) { return slot->state == SlotState::Free; });
}

size_t CTransferScheduler::InHand(const DownloadEntry& entry) const {
    return static_cast<size_t>(std::count_if(slots.begin(), slots.end(), [&](const auto& slot) {
        return slot->state != SlotState::Free && slot->entry == &entry;
    }));
}

void CTransferScheduler::Start(DownloadEntry& entry, const PieceRecord& piece,
                               const std::string& url) {
    for (auto& owned : slots) {
        CSlot& slot = *owned;
        if (slot.state != SlotState::Free) {
            continue;
        }
        slot.entry = &entry;
        slot.piece = piece;
        slot.url = url;
        slot.order = started++;
        Attempt(slot);
        return;
    }
}

// One attempt at the slot's piece. An attempt that cannot be made (no handle,
// no memory) ends at once with an empty buffer, like a failed transfer.
void CTransferScheduler::Attempt(CSlot& slot) {
    slot.buffer.clear();
    const uint32_t size = PieceLength(slot.piece);
    // An empty piece has no valid closed range; it is judged on an empty buffer.
    if (size == 0) {
        Judge(slot, FetchComplete);
        return;
    }
    // Room for one byte more than the piece, to see a body that is too long.
    const size_t maxBytes = static_cast<size_t>(size) + 1;
    try {
        slot.buffer.reserve(maxBytes);
        if (!slot.easy) {
            slot.easy = curl_easy_init();
            if (slot.easy) {
                ApplySessionDefaults(slot.easy, job.httpShare.get(), job.options.trust);
                // Over TLS, wait for the first connection to learn whether it
                // multiplexes instead of opening one per transfer.
                if (slot.url.starts_with("https:")) {
                    curl_easy_setopt(slot.easy, CURLOPT_PIPEWAIT, 1L);
                }
            }
        }
        if (slot.easy && !slot.transfer) {
            slot.transfer = std::make_unique<CHttpTransfer>(job, slot.easy);
        }
    } catch (const std::exception&) {
        // No memory for the piece or the transfer: discarded like a short body.
        slot.buffer.clear();
        slot.buffer.shrink_to_fit();
    }
    if (!slot.transfer ||
        !slot.transfer->Prepare(slot.url, slot.piece.first, slot.piece.last, slot.buffer,
                                maxBytes) ||
        !multi.Add(slot.easy)) {
        Judge(slot, FetchFailed);
        return;
    }
    slot.added = true;
    Enter(slot, SlotState::Transferring);
}

void CTransferScheduler::EndTransfer(CSlot& slot) {
    if (slot.added) {
        multi.Remove(slot.easy);
        slot.added = false;
    }
}

// Takes the bytes of the slot's attempt out of inFlightBytes.
void CTransferScheduler::Uncount(CSlot& slot) {
    const uint64_t counted = slot.transfer ? slot.transfer->TakeCounted() : 0;
    if (counted == 0) {
        return;
    }
    std::lock_guard guard(job.lock);
    job.inFlightBytes -= counted;
}

// The length first, then the digest on the pool. A cancelled transfer is left
// as it is: the caller ends everything.
void CTransferScheduler::Judge(CSlot& slot, FetchResult result) {
    if (result == FetchCancelled) {
        return;
    }
    if (slot.buffer.size() != PieceLength(slot.piece)) {
        Discard(slot);
        return;
    }
    slot.digest.data = slot.buffer.data();
    slot.digest.size = slot.buffer.size();
    Enter(slot, SlotState::Hashing);
    pool.Submit(slot.digest);
}

void CTransferScheduler::Discard(CSlot& slot) {
    // The bytes of the discarded attempt no longer count as received.
    Uncount(slot);
    slot.due = job.clock.TickCount() + kPieceRetryMs;
    Enter(slot, SlotState::Waiting);
}

CTransferScheduler::CSlot* CTransferScheduler::SlotOf(CURL* easy) {
    for (auto& slot : slots) {
        if (slot->added && slot->easy == easy) {
            return slot.get();
        }
    }
    return nullptr;
}

bool CTransferScheduler::Advance() {
    multi.Perform();
    CURL* easy = nullptr;
    CURLcode code = CURLE_OK;
    while (multi.NextDone(easy, code)) {
        CSlot* slot = SlotOf(easy);
        if (!slot) {
            continue;
        }
        EndTransfer(*slot);
        const FetchResult result = slot->transfer->Result(code);
        if (result == FetchCancelled) {
            return false;
        }
        Judge(*slot, result);
    }
    const uint32_t now = job.clock.TickCount();
    for (auto& owned : slots) {
        CSlot& slot = *owned;
        switch (slot.state) {
        case SlotState::Transferring:
            if (slot.transfer->TooSlow(now)) {
                EndTransfer(slot);
                Judge(slot, FetchFailed);
            }
            break;
        case SlotState::Hashing:
            if (CHashPool::Done(slot.digest)) {
                if (slot.digest.digest == slot.piece.digest) {
                    slot.verified = {slot.entry, &slot.piece, slot.buffer.data(),
                                     PieceLength(slot.piece)};
                    Enter(slot, SlotState::Verified);
                } else {
                    Discard(slot);
                }
            }
            break;
        case SlotState::Waiting:
            if (static_cast<int32_t>(now - slot.due) >= 0 && job.running.load()) {
                Attempt(slot);
            }
            break;
        case SlotState::Free:
        case SlotState::Verified:
            break;
        }
    }
    return true;
}

// Until something may have happened: activity on a transfer, a digest done,
// the next retry due. With only retries to wait for, the worker sleeps on the
// job's clock.
void CTransferScheduler::Wait() {
    bool busy = false;
    bool waiting = false;
    int32_t untilDue = INT32_MAX;
    const uint32_t now = job.clock.TickCount();
    for (const auto& slot : slots) {
        if (slot->state == SlotState::Transferring || slot->state == SlotState::Hashing) {
            busy = true;
        } else if (slot->state == SlotState::Waiting) {
            waiting = true;
            untilDue = std::min(untilDue, std::max(0, static_cast<int32_t>(slot->due - now)));
        }
    }
    if (busy) {
        multi.Poll(waiting ? std::min(kPollMs, static_cast<int>(untilDue)) : kPollMs);
    } else if (waiting && untilDue > 0) {
        job.clock.Sleep(static_cast<uint32_t>(untilDue));
    }
}

const CTransferScheduler::CVerified* CTransferScheduler::NextVerified() {
    if (Idle()) {
        return nullptr; // nothing would ever come
    }
    for (;;) {
        if (!job.running.load() || !Advance()) {
            return nullptr;
        }
        CSlot* first = nullptr;
        for (auto& slot : slots) {
            if (slot->state == SlotState::Verified && (!first || slot->order < first->order)) {
                first = slot.get();
            }
        }
        if (first) {
            return &first->verified;
        }
        if (!job.running.load()) {
            return nullptr;
        }
        Wait();
    }
}

void CTransferScheduler::Written(const CVerified& verified) {
    for (auto& slot : slots) {
        if (&slot->verified != &verified) {
            continue;
        }
        const uint64_t counted = slot->transfer ? slot->transfer->TakeCounted() : 0;
        {
            std::lock_guard guard(job.lock);
            job.inFlightBytes -= counted;
            job.confirmedBytes += verified.size;
        }
        slot->entry = nullptr;
        Enter(*slot, SlotState::Free);
        return;
    }
}
