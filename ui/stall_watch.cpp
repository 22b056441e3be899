/*
 * Compares each snapshot with the byte count and time kept from earlier calls, and zeroes the rate
 * once that count has stood still too long.
 */
#include "stall_watch.h"

ProgressSnapshot CStallWatch::Apply(ProgressSnapshot snapshot, uint64_t nowMs) {
    if (snapshot.phase != JobPhase::Downloading) {
        watching = false;
        return snapshot;
    }
    if (!watching || snapshot.doneBytes != lastDoneBytes) {
        watching = true;
        lastDoneBytes = snapshot.doneBytes;
        lastMoveMs = nowMs;
        return snapshot;
    }
    if (nowMs - lastMoveMs >= kStallMs) {
        snapshot.bytesPerSecond = 0;
    }
    return snapshot;
}
