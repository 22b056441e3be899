/*
 * Gives a job its ticks, taken from a clock that changes of the wall clock do not move, and its
 * sleeps, which a CJobWake can cut short in Wait.
 */
#include "job_clock.h"

#include "job_wake.h"

#include <chrono>
#include <thread>

namespace {

class CSystemClock final : public CJobClock {
public:
    uint32_t TickCount() override {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        // Truncation to 32 bits wraps like the platform tick count.
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }

    void Sleep(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    void Wait(uint32_t milliseconds, CJobWake& wake) override {
        wake.WaitFor(std::chrono::milliseconds(milliseconds));
    }
};

} // namespace

void CJobClock::Wait(uint32_t milliseconds, CJobWake& wake) {
    // A signal that arrives during Sleep is not seen here; it stays in wake for the next Wait.
    if (!wake.Take()) {
        Sleep(milliseconds);
    }
}

CJobClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}
