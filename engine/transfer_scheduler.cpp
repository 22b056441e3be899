#include "transfer_scheduler.h"

#include "body_sink.h"
#include "files_download.h"
#include "http_session.h"
#include "http_transfer.h"
#include "piece_spool.h"
#include "platform_files.h"
#include "range_plan.h"
#include "retry_after.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>

namespace {

constexpr uint32_t kFirstRetryMs = 500;
constexpr uint32_t kLastRetryMs = 8000;
// How long a wait for the network may last before the pause, the rate floor
// and the retries are looked at again.
constexpr int kPollMs = 100;
// The window controller sees the aggregate rate over periods this long.
constexpr uint32_t kPeriodMs = 500;
constexpr uint32_t kFirstPeriodMs = 100;

uint32_t Backoff(unsigned failures) {
    uint32_t delay = kFirstRetryMs;
    for (unsigned i = 1; i < failures && delay < kLastRetryMs; ++i) {
        delay *= 2;
    }
    return std::min(delay, kLastRetryMs);
}

} // namespace

struct CTransferScheduler::CPiece {
    PieceState state = PieceState::Queued;
    DownloadEntry* entry = nullptr;
    PieceRecord piece;
    std::shared_ptr<const std::string> url;
    uint64_t order = 0; // when the piece was started, for handing out in list order
    std::vector<char> buffer;
    // Instead of buffer, for a piece larger than the whole budget.
    std::unique_ptr<CPieceSpool> spool;
    size_t charged = 0;    // bytes of the budget its buffer (or the spool's block) takes
    unsigned failures = 0; // digests it failed
    CHashJob digest;
    // Set by the pool thread before digest is done: the writer's result.
    std::optional<WriteResult> written;
    CVerified verified{};
};

// One request for a run of adjacent pieces; the body goes to its pieces in
// turn, each judged as soon as the next one's bytes begin.
class CTransferScheduler::CRange : public CBodySink {
public:
    explicit CRange(CTransferScheduler& owner) : owner(owner) {}
    ~CRange() override {
        transfer.reset();
        if (easy) {
            curl_easy_cleanup(easy);
        }
    }

    size_t Take(const char* data, size_t size) override;
    State Status() const override { return status; }

    CTransferScheduler& owner;
    RangeState state = RangeState::Free;
    std::string url;
    std::string server;         // the server of url
    std::string heldBy;         // the server whose Retry-After held this range last
    std::deque<CPiece*> pieces; // not yet received whole, in file order
    uint32_t due = 0;           // job tick of the next attempt while Waiting
    unsigned failures = 0;      // attempts in a row that brought nothing whole
    bool gained = false;        // this attempt brought a piece whole
    CURL* easy = nullptr;
    std::unique_ptr<CHttpTransfer> transfer;
    bool added = false; // easy is in the multi handle
    State status = State::Open;
};

size_t CTransferScheduler::CRange::Take(const char* data, size_t size) {
    size_t took = 0;
    while (took < size) {
        if (pieces.empty()) {
            status = State::Full;
            return took;
        }
        CPiece& piece = *pieces.front();
        const size_t length = PieceLength(piece.piece);
        // The last piece takes one byte more, to see a body that is too long.
        const bool last = pieces.size() == 1;
        const size_t limit = last ? length + 1 : length;
        const uint64_t received = CTransferScheduler::Received(piece);
        if (received >= limit) {
            status = State::Full;
            return took;
        }
        if (piece.charged == 0) {
            const State room = owner.Reserve(piece, limit);
            if (room != State::Open) {
                status = room;
                return took;
            }
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - took, limit - received));
        if (piece.spool) {
            if (!piece.spool->Append(data + took, n)) {
                status = State::Failed;
                return took;
            }
        } else {
            piece.buffer.insert(piece.buffer.end(), data + took, data + took + n);
        }
        took += n;
        owner.periodBytes += n;
        if (!last && received + n == length) {
            pieces.pop_front();
            gained = true;
            owner.Hash(piece);
        }
    }
    status = State::Open;
    return took;
}

CTransferScheduler::CTransferScheduler(CFilesDownload& filesJob, unsigned fixedWindow,
                                       unsigned mostWindow, uint64_t memoryBudget, uint64_t longest)
    : job(filesJob), budget(memoryBudget), longestRange(longest), spare(memoryBudget),
      window(fixedWindow, mostWindow), multi(std::max(fixedWindow, mostWindow)),
      pool(std::max(1u, std::min(std::max(fixedWindow, mostWindow), CHashPool::UsableCores()))) {
    pool.SetNotify([this] { multi.Wakeup(); });
    periodStart = job.clock.TickCount();
    for (const DownloadEntry& entry : job.downloads) {
        for (const PieceRecord& piece : entry.pieces) {
            unasked += PieceLength(piece);
        }
    }
    if (job.options.windowTrace) {
        job.options.windowTrace(window.Window());
    }
}

CTransferScheduler::~CTransferScheduler() {
    for (auto& range : ranges) {
        if (range->added) {
            multi.Remove(range->easy);
            range->added = false;
        }
    }
    for (auto& piece : pieces) {
        if (piece->state == PieceState::Hashing) {
            pool.Wait(piece->digest); // the pool reads the buffer until then
        }
    }
}

bool CTransferScheduler::HasFreeSlot() const {
    const auto busy = std::count_if(ranges.begin(), ranges.end(), [](const auto& range) {
        return range->state != RangeState::Free;
    });
    const bool free = static_cast<size_t>(busy) < window.Window();
    // Asked for a slot and found none: W is what holds the download back.
    windowFull = windowFull || !free;
    return free;
}

bool CTransferScheduler::Idle() const {
    return pieces.empty();
}

size_t CTransferScheduler::InHand(const DownloadEntry& entry) const {
    return static_cast<size_t>(std::count_if(
        pieces.begin(), pieces.end(), [&](const auto& piece) { return piece->entry == &entry; }));
}

bool CTransferScheduler::Charge(size_t bytes) {
    // A piece larger than the whole budget goes through alone.
    if (charged > 0 && charged + bytes > budget) {
        return false;
    }
    charged += bytes;
    return true;
}

CBodySink::State CTransferScheduler::Reserve(CPiece& piece, size_t limit) {
    if (limit <= budget) {
        const size_t block = CSpareBuffers::BlockFor(limit);
        if (!Charge(block)) {
            return CBodySink::State::Held;
        }
        piece.charged = block;
        try {
            spare.Take(piece.buffer, limit, charged);
        } catch (const std::exception&) {
            return CBodySink::State::Failed;
        }
        return CBodySink::State::Open;
    }
    // Larger than the whole budget: received on disk, through one block.
    if (!Charge(CPieceSpool::kBlock)) {
        return CBodySink::State::Held;
    }
    piece.charged = CPieceSpool::kBlock;
    try {
        piece.spool = std::make_unique<CPieceSpool>(
            job.fileLayer, DirectoryPart(LocalPath(job.folder, piece.entry->name)));
    } catch (const std::exception&) {
        return CBodySink::State::Failed;
    }
    return piece.spool->Ready() ? CBodySink::State::Open : CBodySink::State::Failed;
}

uint64_t CTransferScheduler::Received(const CPiece& piece) {
    return piece.spool ? piece.spool->Size() : piece.buffer.size();
}

void CTransferScheduler::Release(CPiece& piece) {
    charged -= piece.charged;
    piece.charged = 0;
    spare.Give(piece.buffer, charged);
    piece.spool.reset();
    released = true;
}

void CTransferScheduler::Uncount(uint64_t bytes) {
    if (bytes == 0) {
        return;
    }
    std::lock_guard guard(job.lock);
    job.inFlightBytes -= bytes;
}

CTransferScheduler::CRange& CTransferScheduler::FreeRange() {
    for (auto& range : ranges) {
        if (range->state == RangeState::Free) {
            return *range;
        }
    }
    ranges.push_back(std::make_unique<CRange>(*this));
    return *ranges.back();
}

void CTransferScheduler::Start(DownloadEntry& entry, size_t next, const std::string& url) {
    const size_t count = CoalescedRun(entry.pieces, next, longestRange, window.Window(), unasked);
    if (count == 0) {
        return;
    }
    CRange& range = FreeRange();
    range.url = url;
    range.server = CServerHolds::ServerOf(url);
    range.heldBy.clear();
    range.failures = 0;
    range.pieces.clear();
    const auto shared = std::make_shared<const std::string>(url);
    for (size_t i = 0; i < count; ++i) {
        auto piece = std::make_unique<CPiece>();
        piece->url = shared;
        piece->entry = &entry;
        piece->piece = entry.pieces[next + i];
        piece->order = started++;
        unasked -= std::min<uint64_t>(unasked, PieceLength(piece->piece));
        range.pieces.push_back(piece.get());
        pieces.push_back(std::move(piece));
    }
    if (const auto until = HeldUntil(range, job.clock.TickCount())) {
        range.due = *until;
        range.state = RangeState::Waiting;
        return;
    }
    Attempt(range);
}

// One attempt at the range's pieces. An attempt that cannot be made (no
// handle, no memory) ends at once, like a failed transfer.
void CTransferScheduler::Attempt(CRange& range) {
    range.status = CBodySink::State::Open;
    range.gained = false;
    // An empty piece has no valid closed range; it is judged on an empty buffer.
    if (range.pieces.size() == 1 && PieceLength(range.pieces.front()->piece) == 0) {
        CPiece& piece = *range.pieces.front();
        range.pieces.clear();
        range.state = RangeState::Free;
        Hash(piece);
        return;
    }
    try {
        if (!range.easy) {
            range.easy = curl_easy_init();
            if (range.easy) {
                ApplySessionDefaults(range.easy, job.httpShare.get(), job.options.trust);
                // Over TLS, wait for the first connection to learn whether it
                // multiplexes instead of opening one per transfer.
                if (range.url.starts_with("https:")) {
                    curl_easy_setopt(range.easy, CURLOPT_PIPEWAIT, 1L);
                }
            }
        }
        if (range.easy && !range.transfer) {
            range.transfer = std::make_unique<CHttpTransfer>(job, range.easy);
        }
    } catch (const std::exception&) {
        // No memory for the transfer: retried like a failed one.
    }
    range.state = RangeState::Transferring;
    // Room for the first piece before it is asked for, when the budget has it.
    CPiece& first = *range.pieces.front();
    const size_t firstLimit =
        PieceLength(first.piece) + (range.pieces.size() == 1 ? size_t{1} : size_t{0});
    if (first.charged == 0 && Reserve(first, firstLimit) == CBodySink::State::Failed) {
        Release(first); // no room for it: a failed attempt, nothing asked for
        Finish(range);
        return;
    }
    if (!range.transfer ||
        !range.transfer->Prepare(range.url, range.pieces.front()->piece.first,
                                 range.pieces.back()->piece.last, range) ||
        !multi.Add(range.easy)) {
        Finish(range);
        return;
    }
    range.added = true;
}

void CTransferScheduler::Hash(CPiece& piece) {
    piece.state = PieceState::Hashing;
    if (piece.spool) {
        // Hashed on its way in.
        piece.digest.digest = piece.spool->Finish();
        piece.digest.done.store(true, std::memory_order_release);
        return;
    }
    piece.digest.data = piece.buffer.data();
    piece.digest.size = piece.buffer.size();
    piece.written.reset();
    if (write) {
        piece.digest.then = [this, &piece] {
            if (piece.buffer.size() == PieceLength(piece.piece) &&
                piece.digest.digest == piece.piece.digest) {
                std::lock_guard guard(writing);
                piece.written = writeEnded != WriteResult::Written
                                    ? writeEnded
                                    : write({piece.entry, &piece.piece, piece.buffer.data(),
                                             PieceLength(piece.piece), nullptr, std::nullopt});
                if (*piece.written != WriteResult::Written) {
                    writeEnded = *piece.written;
                }
            }
        };
    }
    pool.Submit(piece.digest);
}

// The length of the last piece, then a retry of what did not come whole.
void CTransferScheduler::Finish(CRange& range, CURLcode code) {
    const bool asked = range.added; // a request went out: its answer is looked at
    if (asked && code == CURLE_OK) {
        // How long the transfer waited for its first byte, of its whole time.
        curl_off_t waited = 0;
        curl_off_t took = 0;
        if (curl_easy_getinfo(range.easy, CURLINFO_STARTTRANSFER_TIME_T, &waited) == CURLE_OK &&
            curl_easy_getinfo(range.easy, CURLINFO_TOTAL_TIME_T, &took) == CURLE_OK &&
            waited >= 0 && took > 0) {
            periodWaited += static_cast<uint64_t>(std::min(waited, took));
            periodTook += static_cast<uint64_t>(took);
        }
    }
    if (range.added) {
        multi.Remove(range.easy);
        range.added = false;
    }
    if (range.transfer) {
        range.transfer->TakeCounted(); // the pieces count their own bytes
    }
    if (range.pieces.size() == 1) {
        CPiece& piece = *range.pieces.front();
        if (Received(piece) == PieceLength(piece.piece) && piece.charged > 0) {
            range.pieces.clear();
            range.gained = true;
            Hash(piece);
        }
    }
    if (asked) {
        HoldServer(range);
    }
    if (range.pieces.empty()) {
        range.state = RangeState::Free;
        range.failures = 0;
        return;
    }
    NoteCause(range, asked ? code : CURLE_FAILED_INIT);
    range.failures = range.gained ? 1 : range.failures + 1;
    Retry(range, Backoff(range.failures));
}

// Why an attempt left pieces to fetch again: what the server answered or why
// it did not, or a body that was not the range's length.
void CTransferScheduler::NoteCause(const CRange& range, CURLcode code) {
    long status = 0;
    if (range.easy) {
        curl_easy_getinfo(range.easy, CURLINFO_RESPONSE_CODE, &status);
    }
    JobFailure cause;
    if (status >= 400 || (code != CURLE_OK && code != CURLE_WRITE_ERROR)) {
        cause = RequestFailure(code, status);
    } else {
        cause = FailureOf(FailureKind::PieceMismatch); // a body too short or too long
    }
    job.NoteFailure(cause);
}

std::optional<uint32_t> CTransferScheduler::HeldUntil(const CRange& range, uint32_t now) const {
    std::optional<uint32_t> until = holds.HeldUntil(range.server, now);
    if (!range.heldBy.empty()) {
        const auto by = holds.HeldUntil(range.heldBy, now);
        if (by && (!until || static_cast<int32_t>(*by - *until) > 0)) {
            until = by;
        }
    }
    return until;
}

// A 503 or 429 that says how long to wait holds the requests to the server
// that answered (the one a redirect led to, if any) until then.
void CTransferScheduler::HoldServer(CRange& range) {
    if (!range.easy) {
        return;
    }
    long status = 0;
    curl_easy_getinfo(range.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 503 && status != 429) {
        return;
    }
    curl_header* header = nullptr;
    if (curl_easy_header(range.easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
        !header || !header->value) {
        return;
    }
    const auto delay = RetryAfterMs(header->value, std::time(nullptr));
    if (!delay) {
        return;
    }
    const char* answered = nullptr;
    curl_easy_getinfo(range.easy, CURLINFO_EFFECTIVE_URL, &answered);
    range.heldBy = answered ? CServerHolds::ServerOf(answered) : range.server;
    holds.Hold(range.heldBy, job.clock.TickCount() + *delay);
}

void CTransferScheduler::Retry(CRange& range, uint32_t delayMs) {
    for (CPiece* piece : range.pieces) {
        Uncount(Received(*piece));
        Release(*piece);
    }
    const uint32_t now = job.clock.TickCount();
    range.due = now + delayMs;
    if (const auto until = HeldUntil(range, now);
        until && static_cast<int32_t>(*until - range.due) > 0) {
        range.due = *until;
    }
    range.state = RangeState::Waiting;
}

// A piece that failed its digest is asked for again alone.
void CTransferScheduler::Discard(CPiece& piece) {
    piece.state = PieceState::Queued;
    CRange& range = FreeRange();
    range.url = *piece.url;
    range.server = CServerHolds::ServerOf(range.url);
    range.heldBy.clear();
    range.pieces.assign(1, &piece);
    range.failures = ++piece.failures;
    job.NoteFailure(FailureOf(FailureKind::PieceMismatch));
    Retry(range, Backoff(range.failures));
}

void CTransferScheduler::Drop(CPiece& piece) {
    const auto found = std::find_if(pieces.begin(), pieces.end(),
                                    [&](const auto& held) { return held.get() == &piece; });
    if (found != pieces.end()) {
        pieces.erase(found);
    }
}

CTransferScheduler::CRange* CTransferScheduler::RangeOf(CURL* easy) {
    for (auto& range : ranges) {
        if (range->added && range->easy == easy) {
            return range.get();
        }
    }
    return nullptr;
}

bool CTransferScheduler::Verify(CPiece& piece) {
    if (Received(piece) != PieceLength(piece.piece) || piece.digest.digest != piece.piece.digest) {
        return false;
    }
    piece.verified = {piece.entry,         &piece.piece,
                      piece.buffer.data(), PieceLength(piece.piece),
                      piece.spool.get(),   piece.written};
    piece.state = PieceState::Verified;
    return true;
}

CTransferScheduler::CPiece* CTransferScheduler::FirstVerified() {
    CPiece* first = nullptr;
    for (auto& piece : pieces) {
        if (piece->state == PieceState::Verified && (!first || piece->order < first->order)) {
            first = piece.get();
        }
    }
    return first;
}

// Hands the controller the rate of each period that has ended.
void CTransferScheduler::Sample(uint32_t now) {
    for (const auto& range : ranges) {
        if (range->state == RangeState::Transferring && range->transfer->Held()) {
            heldInPeriod = true; // memory, not W, held it back
        }
    }
    const uint32_t elapsed = now - periodStart;
    // The first period ends early once a transfer has ended: until then the
    // rate tells little, and from then on how long transfers wait is known.
    const bool early = !sampled && periodTook > 0 && elapsed >= kFirstPeriodMs;
    if (elapsed < kPeriodMs && !early) {
        return;
    }
    sampled = true;
    const unsigned before = window.Window();
    window.Observe(periodBytes * 1000 / elapsed, windowFull && !heldInPeriod, periodWaited,
                   periodTook);
    if (window.Window() != before && job.options.windowTrace) {
        job.options.windowTrace(window.Window());
    }
    periodStart = now;
    periodBytes = 0;
    periodWaited = 0;
    periodTook = 0;
    windowFull = false;
    heldInPeriod = false;
}

bool CTransferScheduler::Advance() {
    multi.Perform();
    CURL* easy = nullptr;
    CURLcode code = CURLE_OK;
    while (multi.NextDone(easy, code)) {
        CRange* range = RangeOf(easy);
        if (!range) {
            continue;
        }
        if (range->transfer->Result(code) == FetchCancelled) {
            return false;
        }
        Finish(*range, code);
    }
    const uint32_t now = job.clock.TickCount();
    holds.Expire(now);
    unsigned transferring = 0;
    for (const auto& range : ranges) {
        transferring += range->state == RangeState::Transferring ? 1 : 0;
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        CRange& range = *ranges[i];
        switch (range.state) {
        case RangeState::Transferring:
            if (range.transfer->TooSlow(now, transferring)) {
                Finish(range, CURLE_OPERATION_TIMEDOUT);
            }
            break;
        case RangeState::Waiting:
            if (static_cast<int32_t>(now - range.due) >= 0 && !HeldUntil(range, now) &&
                job.running.load()) {
                Attempt(range);
            }
            break;
        case RangeState::Free:
            break;
        }
    }
    for (auto& owned : pieces) {
        CPiece& piece = *owned;
        if (piece.state != PieceState::Hashing || !CHashPool::Done(piece.digest)) {
            continue;
        }
        if (!Verify(piece)) {
            Uncount(Received(piece));
            Release(piece);
            Discard(piece);
        }
    }
    // Transfers that waited for memory go on once pieces have left it.
    if (released) {
        released = false;
        for (size_t i = 0; i < ranges.size(); ++i) {
            CRange& range = *ranges[i];
            if (range.state == RangeState::Transferring && range.transfer->Held()) {
                range.transfer->Resume();
            }
        }
    }
    Sample(now);
    return true;
}

// Until something may have happened: activity on a transfer, a digest done,
// the next retry due. With only retries to wait for, the worker waits on the
// job's clock until the first is due or the job is paused.
void CTransferScheduler::Wait() {
    bool busy = false;
    bool waiting = false;
    int32_t untilDue = INT32_MAX;
    const uint32_t now = job.clock.TickCount();
    for (const auto& range : ranges) {
        if (range->state == RangeState::Transferring) {
            busy = true;
        } else if (range->state == RangeState::Waiting) {
            waiting = true;
            const auto until = HeldUntil(*range, now);
            const uint32_t due =
                until && static_cast<int32_t>(*until - range->due) > 0 ? *until : range->due;
            untilDue = std::min(untilDue, std::max(0, static_cast<int32_t>(due - now)));
        }
    }
    for (const auto& piece : pieces) {
        busy = busy || piece->state == PieceState::Hashing;
    }
    if (busy) {
        multi.Poll(waiting ? std::min(kPollMs, static_cast<int>(untilDue)) : kPollMs);
    } else if (waiting && untilDue > 0) {
        // A pause or a shutdown ends the wait, however long the back-off.
        job.clock.Wait(static_cast<uint32_t>(untilDue), job.wake);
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
        if (CPiece* first = FirstVerified()) {
            return &first->verified;
        }
        if (!job.running.load()) {
            return nullptr;
        }
        Wait();
    }
}

const CTransferScheduler::CVerified* CTransferScheduler::NextReady() {
    for (auto& owned : pieces) {
        CPiece& piece = *owned;
        if (piece.state == PieceState::Hashing) {
            pool.Wait(piece.digest);
            if (!Verify(piece)) {
                piece.state = PieceState::Queued; // dropped with the scheduler
            }
        }
    }
    CPiece* first = FirstVerified();
    return first ? &first->verified : nullptr;
}

void CTransferScheduler::Written(const CVerified& verified) {
    for (auto& owned : pieces) {
        CPiece& piece = *owned;
        if (&piece.verified != &verified) {
            continue;
        }
        // Pieces come again and no transfer waits to retry: the failures are over.
        const bool failing = std::any_of(ranges.begin(), ranges.end(), [](const auto& range) {
            return range->state == RangeState::Waiting && range->failures > 0;
        });
        {
            std::lock_guard guard(job.lock);
            job.inFlightBytes -= Received(piece);
            job.confirmedBytes += verified.size;
            if (!failing) {
                job.failure = {};
            }
        }
        Release(piece);
        Drop(piece);
        return;
    }
}
