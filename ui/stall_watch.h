#pragma once

#include "job_types.h"

#include <cstdint>

// The job keeps its last measured rate until the next byte arrives, so a
// download whose server went away would go on showing a speed and a remaining
// time. The watch notes when the done bytes last moved and shows a download
// that has received nothing for kStallMs as running at 0 bytes per second.
class CStallWatch {
public:
    static constexpr uint64_t kStallMs = 5000;

    // The snapshot as it is to be shown at nowMs, a steady clock's milliseconds.
    ProgressSnapshot Apply(ProgressSnapshot snapshot, uint64_t nowMs);

private:
    bool watching = false;
    uint64_t lastDoneBytes = 0;
    uint64_t lastMoveMs = 0;
};
