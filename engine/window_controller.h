#pragma once

#include <cstdint>

// How many transfers the download keeps on their way at once (W). Fixed when
// the options name a count; otherwise W starts at 4 and doubles each period
// while the aggregate rate gains, or straight to the count that would keep the
// line busy when the transfers spend most of their time waiting for their
// first byte (short requests on a long round trip). A step that gains too
// little is kept and W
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
    // all along, so the rate says something about W. waited and took: of the
    // transfers that ended in the period, the time they spent before their
    // first byte and their whole time, in any one unit (both 0: none ended).
    void Observe(uint64_t bytesPerSecond, bool saturated, uint64_t waited = 0, uint64_t took = 0);

private:
    unsigned Clamp(uint64_t count) const;
    // The next W to try above the current one, given the W that would keep
    // the line busy (0: unknown).
    unsigned StepUp(uint64_t filling) const;

    bool adaptive;
    unsigned most;
    unsigned window;
    unsigned lastGood;         // the W that last gained
    uint64_t lastGoodRate = 0; // its rate
    unsigned hold = 0;         // periods left before the next step up
    bool doubling = true;      // no step has failed yet: W doubles
};
