#pragma once

#include <cstdint>

class CJobWake;

// Tick source and sleeps of a job, replaceable so that tests need not wait.
class CJobClock {
public:
    virtual ~CJobClock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
    // Sleeps like Sleep, but a signal of wake ends the wait early. Here: a
    // signal already given ends it at once, else Sleep, so that a clock that
    // fakes Sleep fakes this too; the system clock waits on wake itself.
    virtual void Wait(uint32_t milliseconds, CJobWake& wake);
};

// Steady clock truncated to 32 bits, std::this_thread::sleep_for, and a
// wait on the wake's condition variable.
CJobClock& SystemClock();
