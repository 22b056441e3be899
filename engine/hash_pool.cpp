#include "hash_pool.h"

#include "md5.h"

#include <algorithm>
#include <exception>
#include <system_error>

#ifdef __linux__
#include <sched.h>
#endif

CHashPool::CHashPool(unsigned threads) {
    if (threads == 0) {
        threads = UsableCores();
    }
    threads = std::min(threads, kMaxThreads);
    try {
        workers.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            workers.emplace_back(&CHashPool::Run, this);
        }
    } catch (const std::exception&) {
        // Fewer threads, or none: Submit then hashes on the caller's thread.
    }
}

CHashPool::~CHashPool() {
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    queued.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

unsigned CHashPool::UsableCores() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void CHashPool::SetNotify(std::function<void()> callback) {
    std::lock_guard guard(lock);
    notify = std::move(callback);
}

void CHashPool::Compute(CHashJob& job) {
    Digest(job);
    if (job.then) {
        job.then();
    }
}

void CHashPool::Digest(CHashJob& job) {
    try {
        if (job.hashInPlace && job.hashInPlace()) {
            return;
        }
    } catch (const std::exception&) {
        // No memory for the digest's context: read the bytes instead.
    }
    try {
        job.filled = !job.fill || job.fill();
    } catch (const std::exception&) {
        job.filled = false;
    }
    if (!job.filled) {
        job.digest.clear();
        return;
    }
    try {
        job.digest = Md5Hex(job.data, job.size);
    } catch (const std::exception&) {
        job.digest.clear(); // no memory for the text: matches no digest
    }
}

void CHashPool::Submit(CHashJob& job) {
    job.done.store(false, std::memory_order_relaxed);
    bool inline_ = workers.empty();
    if (!inline_) {
        std::lock_guard guard(lock);
        try {
            jobs.push_back(&job);
        } catch (const std::exception&) {
            inline_ = true; // no room in the queue
        }
    }
    if (inline_) {
        Compute(job);
        job.done.store(true, std::memory_order_release);
        return;
    }
    queued.notify_one();
}

void CHashPool::Wait(CHashJob& job) {
    std::unique_lock guard(lock);
    finished.wait(guard, [&job] { return Done(job); });
}

void CHashPool::Run() {
    std::unique_lock guard(lock);
    for (;;) {
        queued.wait(guard, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) {
            return; // stopping, and every queued job is done
        }
        CHashJob& job = *jobs.front();
        jobs.pop_front();
        guard.unlock();
        Compute(job);
        guard.lock();
        // Set under the lock, so a Wait that has just tested it cannot miss
        // the wake-up.
        job.done.store(true, std::memory_order_release);
        finished.notify_all();
        if (notify) {
            // Set before the first Submit and never changed after it.
            guard.unlock();
            notify();
            guard.lock();
        }
    }
}
