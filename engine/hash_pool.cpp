/*
 * Computes MD5 digests on a few worker threads that share one queue and one lock. Submit queues a
 * pointer to the caller's job, a worker in Run takes it and hashes outside the lock, then sets
 * done under the lock and wakes Wait. Jobs whose bytes are already in memory can be hashed side by
 * side as a batch, and while they come quickly one worker waits briefly to fill its batch. With no
 * workers, or no room in the queue, Submit does the job itself before it returns.
 */
#include "hash_pool.h"

#include "md5.h"
#include "md5_lanes.h"

#include <algorithm>
#include <chrono>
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
            // Run uses the other members at once, so workers is declared last in the class: the
            // rest are constructed before a thread starts. Threads started before a failure stay
            // in the vector and are joined by the destructor.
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
    // An idle worker sleeps on queued and a gathering one on gather, so both need the wake-up.
    queued.notify_all();
    gather.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

unsigned CHashPool::UsableCores() {
#ifdef __linux__
    cpu_set_t set;
    // The affinity mask can allow fewer cores than the machine has, and threads beyond it would
    // only compete with each other.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

void CHashPool::SetNotify(std::function<void()> callback) {
    std::lock_guard guard(lock);
    notify = std::move(callback);
}

void CHashPool::Compute(CHashJob& job) {
    Digest(job);
    // Runs after a failed digest too, so then has to look at filled and digest itself. Nothing
    // here catches what it throws.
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
        // Drops a digest left from an earlier use of the job, so it cannot pass for this one.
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
    // Relaxed is enough: the job reaches a worker through the lock, which publishes this store as
    // well.
    job.done.store(false, std::memory_order_relaxed);
    bool inline_ = workers.empty();
    bool toGatherer = false;
    if (!inline_) {
        std::lock_guard guard(lock);
        try {
            // A push that throws leaves the queue as it was, so the job is not also taken by a
            // worker when it is computed inline.
            jobs.push_back(&job);
            if (Plain(job)) {
                // The mean gap, weighted 1/8 to the newest.
                const auto now = std::chrono::steady_clock::now();
                const std::chrono::steady_clock::duration gap = now - lastPlain;
                // With a mean of 16 ms, a gap of 8 ms gives 16 + (8 - 16) / 8 = 15 ms. The cap of
                // 16 ms keeps one long silence, or the first job's gap from the clock's epoch,
                // from swamping the mean.
                plainGap += (std::min<std::chrono::steady_clock::duration>(gap, 2 * kGatherWait) -
                             plainGap) /
                            8;
                lastPlain = now;
                toGatherer = gathering;
            }
        } catch (const std::exception&) {
            inline_ = true; // no room in the queue
        }
    }
    if (inline_) {
        Compute(job);
        job.done.store(true, std::memory_order_release);
        return;
    }
    if (toGatherer) {
        // Workers on queued pass over plain jobs during a gathering, so waking one of them would
        // leave the job lying.
        gather.notify_one();
    } else {
        queued.notify_one();
    }
}

void CHashPool::TakePlain(std::vector<CHashJob*>& batch) {
    // Needs the lock. It stops at the first job that is not plain, so nothing is taken out of
    // turn, and it counts what batch already holds, so it can be called again as jobs arrive.
    while (batch.size() < kMd5Lanes && !jobs.empty() && Plain(*jobs.front())) {
        batch.push_back(jobs.front());
        jobs.pop_front();
    }
}

void CHashPool::ComputeBatch(const std::vector<CHashJob*>& batch) {
    const void* data[kMd5Lanes];
    size_t sizes[kMd5Lanes];
    std::u16string digests[kMd5Lanes];
    for (size_t i = 0; i < batch.size(); ++i) {
        data[i] = batch[i]->data;
        sizes[i] = batch[i]->size;
    }
    bool together = true;
    try {
        Md5Lanes(data, sizes, batch.size(), digests);
    } catch (const std::exception&) {
        together = false; // no memory for a digest's text: each job alone
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        CHashJob& job = *batch[i];
        if (together) {
            job.filled = true;
            job.digest = std::move(digests[i]);
        } else {
            // Digest catches its own lack of memory, so one job that fails leaves the others their
            // digests.
            Digest(job);
        }
        if (job.then) {
            job.then();
        }
    }
}

void CHashPool::Wait(CHashJob& job) {
    std::unique_lock guard(lock);
    // The test comes before the first sleep, so a job that is already done returns at once.
    finished.wait(guard, [&job] { return Done(job); });
}

void CHashPool::Run() {
    std::unique_lock guard(lock);
    std::vector<CHashJob*> batch;
    batch.reserve(kMd5Lanes);
    for (;;) {
        queued.wait(guard, [this] {
            return stopping || (!jobs.empty() && !(gathering && Plain(*jobs.front())));
        });
        if (jobs.empty()) {
            return; // stopping, and every queued job is done
        }
        batch.clear();
        if (Plain(*jobs.front()) && Md5LanesAvailable()) {
            TakePlain(batch);
            // Gathering pays only at a mean gap of 2 ms or less: 2 * 4 = 8 ms fits the wait, 3 * 4
            // = 12 ms does not.
            if (batch.size() < kMd5Lanes && !stopping && plainGap * kGatherAtLeast <= kGatherWait) {
                gathering = true;
                // One deadline for the whole gathering, so new arrivals do not prolong it.
                const auto until = std::chrono::steady_clock::now() + kGatherWait;
                while (batch.size() < kMd5Lanes && !stopping &&
                       gather.wait_until(guard, until) != std::cv_status::timeout) {
                    TakePlain(batch);
                }
                // The loop ends on a timeout without taking, so jobs that came just at the
                // deadline are picked up here.
                TakePlain(batch);
                gathering = false;
                if (!jobs.empty()) {
                    queued.notify_one(); // what came meanwhile
                }
            }
            guard.unlock();
            ComputeBatch(batch);
            guard.lock();
        } else {
            batch.push_back(jobs.front());
            jobs.pop_front();
            guard.unlock();
            Compute(*batch.front());
            guard.lock();
        }
        // Set under the lock, so a Wait that has just tested it cannot miss
        // the wake-up.
        for (CHashJob* job : batch) {
            // The release pairs with the acquire in Done, which makes digest and filled visible to
            // the owner. From here on the owner may destroy the job, so only the size of batch is
            // used below.
            job->done.store(true, std::memory_order_release);
        }
        finished.notify_all();
        if (notify) {
            // Set before the first Submit and never changed after it.
            guard.unlock();
            for (size_t i = 0; i < batch.size(); ++i) {
                notify();
            }
            guard.lock();
        }
    }
}
