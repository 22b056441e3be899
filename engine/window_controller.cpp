#include "window_controller.h"

#include <algorithm>

CWindowController::CWindowController(unsigned fixed, unsigned highest)
    : adaptive(fixed == 0), most(std::max(1u, highest)),
      window(fixed == 0 ? std::min(kStart, std::max(1u, highest)) : fixed), lastGood(window) {}

unsigned CWindowController::Clamp(uint64_t count) const {
    return static_cast<unsigned>(std::clamp<uint64_t>(count, 1, most));
}

unsigned CWindowController::StepUp(uint64_t filling) const {
    if (!doubling) {
        return Clamp(window + std::max(1u, window / 2));
    }
    return Clamp(std::max(uint64_t{window} * 2, filling));
}

void CWindowController::Observe(uint64_t rate, bool saturated, uint64_t waited, uint64_t took) {
    if (!adaptive) {
        return;
    }
    // Transfers that received for only part of their time: as many more as
    // would receive all the time.
    uint64_t filling = 0;
    if (took > 0 && waited < took) {
        filling = (uint64_t{window} * took + (took - waited) - 1) / (took - waited);
    } else if (took > 0) {
        filling = most;
    }
    // A line too slow for W transfers above the floor: as many as it carries.
    if (rate < kFloorBytesPerSecond * window) {
        if (rate > 0 || saturated) {
            window = Clamp(rate / kFloorBytesPerSecond);
            lastGood = window;
            lastGoodRate = rate;
            hold = kHoldPeriods;
            doubling = false;
        }
        return;
    }
    if (!saturated) {
        return; // fewer transfers than W: the rate says nothing about W
    }
    if (window == lastGood) {
        // Settled: follow the rate, and step up once the hold is over.
        lastGoodRate = rate;
        if (hold > 0) {
            --hold;
            return;
        }
        window = StepUp(filling);
        return;
    }
    // Just stepped up from lastGood: go on up while the step gains, settle
    // there when it gained too little to try higher, go back when it lost.
    if (rate * 100 >= lastGoodRate * (100 + kGainPercent)) {
        lastGood = window;
        lastGoodRate = rate;
        window = StepUp(filling);
        if (window == lastGood) {
            hold = kHoldPeriods;
        }
    } else if (rate >= lastGoodRate) {
        lastGood = window;
        lastGoodRate = rate;
        hold = kHoldPeriods;
        doubling = false;
    } else {
        window = lastGood;
        lastGoodRate = rate;
        hold = kHoldPeriods;
        doubling = false;
    }
}
