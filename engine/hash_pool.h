#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One digest for the pool to compute. The caller owns the job and the bytes:
// neither may move, change or go away until the job is done.
struct CHashJob {
    const void* data = nullptr;
    size_t size = 0;
    // When set, called on the thread that computes the digest, just before,
    // to bring the bytes into data (a positional read): each thread then
    // reads its own pieces. False when they could not be had in full: no
    // digest is computed and filled says so.
    std::function<bool()> fill;
    // When set, called first, on the same thread: computes digest and filled
    // itself from where the bytes lie (a mapping of a file) and returns true;
    // false when it cannot, and fill and the digest of data follow.
    std::function<bool()> hashInPlace;
    bool filled = true;
    // When set, called on the same thread once the digest is computed (and
    // before done is set), to act on it where the bytes are still at hand.
    std::function<void()> then;
    // The MD5 of the bytes as Md5Hex writes it (empty when it could not be
    // computed); valid once Done says so.
    std::u16string digest;
    std::atomic<bool> done{false};
};

// A few threads that compute MD5 digests beside the thread that receives the
// bytes, or that read the bytes themselves first (CHashJob::fill). The callers bound how many jobs
// they keep queued.
class CHashPool {
public:
    static constexpr unsigned kMaxThreads = 8;

    // threads 0 takes one per core this process may run on, at most
    // kMaxThreads. When no thread can be started, Submit hashes at once on
    // the caller's thread, so a job is always done in the end.
    explicit CHashPool(unsigned threads = 0);
    // Finishes every queued job, then joins the threads.
    ~CHashPool();
    CHashPool(const CHashPool&) = delete;
    CHashPool& operator=(const CHashPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(workers.size()); }

    // Called on the pool thread after each job is done, outside the pool's
    // lock (to wake a loop that polls Done). Set it before the first Submit.
    void SetNotify(std::function<void()> notify);

    void Submit(CHashJob& job);
    // Blocks until job is done.
    void Wait(CHashJob& job);
    static bool Done(const CHashJob& job) { return job.done.load(std::memory_order_acquire); }

    // The cores this process may run on (at least 1).
    static unsigned UsableCores();

    // Fills and hashes job on the caller's thread, then calls its then
    // (done is left alone).
    static void Compute(CHashJob& job);

private:
    static void Digest(CHashJob& job);
    // A job of bytes at hand, which may be hashed beside others.
    static bool Plain(const CHashJob& job) { return !job.fill && !job.hashInPlace; }
    void Run();
    // Moves the plain jobs at the queue's front into batch, up to kMd5Lanes.
    void TakePlain(std::vector<CHashJob*>& batch);
    // Digests of batch side by side, then each job's then.
    static void ComputeBatch(const std::vector<CHashJob*>& batch);

    // How long a thread waits for more pieces to hash beside the first: at a
    // gigabyte a second, about eight pieces of a megabyte arrive meanwhile. It
    // waits only while pieces come at least four to such a wait on average, so
    // a slower line neither verifies them later nor holds their memory longer.
    static constexpr std::chrono::milliseconds kGatherWait{8};
    static constexpr int kGatherAtLeast = 4;

    std::mutex lock;
    std::condition_variable queued;
    // A thread gathers plain jobs for one pass over them, for at most
    // kGatherWait; the others leave plain jobs to it meanwhile.
    std::condition_variable gather;
    bool gathering = false;
    // When the last plain job came, and the mean time between plain jobs
    // (each gap counted at most as two gathering waits): a thread gathers only
    // while they come fast enough to fill its lanes.
    std::chrono::steady_clock::time_point lastPlain{};
    std::chrono::steady_clock::duration plainGap = 2 * kGatherWait;
    std::condition_variable finished;
    std::deque<CHashJob*> jobs;
    bool stopping = false;
    std::function<void()> notify;
    std::vector<std::thread> workers;
};
