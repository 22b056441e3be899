#pragma once

#include "job_clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// A job clock whose tick only moves when told to or when someone sleeps.
// Sleep advances the tick by the time asked and yields a millisecond of real
// time, so that retry loops run fast but still let other threads in.
class CFakeClock : public CJobClock {
public:
    explicit CFakeClock(uint32_t start = 0) : tick(start) {}

    uint32_t TickCount() override {
        if (onTick) {
            onTick();
        }
        return tick.load();
    }

    void Sleep(uint32_t milliseconds) override {
        tick.fetch_add(milliseconds);
        if (milliseconds == 1000) {
            longSleeps.fetch_add(1);
        }
        sleeps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Set(uint32_t value) { tick.store(value); }
    void Advance(uint32_t milliseconds) { tick.fetch_add(milliseconds); }

    // Called by every TickCount, on the caller's thread; set it before the
    // clock is used. A job's transfer reads the tick while holding job.lock.
    std::function<void()> onTick;

    std::atomic<uint32_t> tick;
    std::atomic<uint32_t> sleeps{0};
    std::atomic<uint32_t> longSleeps{0}; // sleeps of exactly 1000 ms
};
