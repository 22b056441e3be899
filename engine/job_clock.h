#pragma once

#include <cstdint>

// Tick source and sleeps of a job, replaceable so that tests need not wait.
class CJobClock {
public:
    virtual ~CJobClock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// Steady clock truncated to 32 bits and std::this_thread::sleep_for.
CJobClock& SystemClock();
