/*
 * Passes a wake-up between threads through one flag under a mutex; the call that takes it clears
 * it.
 */
#include "job_wake.h"

#include <utility>

void CJobWake::Signal() {
    {
        std::lock_guard guard(lock);
        signalled = true;
    }
    woken.notify_all();
}

bool CJobWake::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    // The predicate catches a signal given before the wait and ignores spurious wake-ups.
    woken.wait_for(guard, limit, [this] { return signalled; });
    return std::exchange(signalled, false);
}

bool CJobWake::Take() {
    std::lock_guard guard(lock);
    return std::exchange(signalled, false);
}
