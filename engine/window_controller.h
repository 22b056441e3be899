#pragma once

#include <cstdint>

// How many transfers the download keeps on their way at once (W). Fixed when
// the options name a count; otherwise W starts at 4 and doubles each period
// while the aggregate rate gains. A step that gains too little is kept and W
// settles there; one that loses goes back to the count before. From a settled
// W it tries half as many more after a hold. It shrinks at once when the line is so slow that a
// transfer would get less than the rate floor. The caller measures the rate
// over periods of its own and hands each one in.
class CWindowController {
public:
    static constexpr unsigned kStart = 4;
    // Below this share of the aggregate rate a transfer is too slow.
    static constexpr uint64_t kFloorBytesPerSecond = 1024;
    // A step up must gain this much (per cent) for W to go on up.
    static constexpr uint64_t kGainPercent = 10;
    // Periods to wait at a settled count before trying higher again.
    static constexpr unsigned kHoldPeriods = 16;

    // fixed: 0 adaptive, otherwise W for good. most: the highest W (at least 1).
    CWindowController(unsigned fixed, unsigned most);

    unsigned Window() const { return window; }

    // One period's aggregate rate; saturated: W transfers were on their way
    // all along, so the rate says something about W.
    void Observe(uint64_t bytesPerSecond, bool saturated);

private:
    unsigned Clamp(uint64_t count) const;
    // The next W to try above the current one.
    unsigned StepUp() const;

    bool adaptive;
    unsigned most;
    unsigned window;
    unsigned lastGood;         // the W that last gained
    uint64_t lastGoodRate = 0; // its rate
    unsigned hold = 0;         // periods left before the next step up
    bool doubling = true;      // no step has failed yet: W doubles
};
