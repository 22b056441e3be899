#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A wake-up call for a job's worker: Signal ends a wait under way, or the next
// one when none is. Each signal ends one wait.
class CJobWake {
public:
    void Signal();
    // Waits until signalled or limit has passed (real time); true when signalled.
    bool WaitFor(std::chrono::milliseconds limit);
    // Takes a signal that is waiting, without waiting; true when there was one.
    bool Take();

private:
    std::mutex lock;
    std::condition_variable woken;
    bool signalled = false;
};
