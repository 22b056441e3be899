#pragma once

#include "job_failure.h"
#include "job_types.h"

#include <cstdint>
#include <optional>
#include <string>

// A byte count with a binary unit: "0 B", "1024 B", "1 KB", "1.50 KB"; numbers
// under the user's locale.
std::u16string FormatSize(uint64_t bytes);

// Seconds in calendar-like units, largest first, zero parts left out
// ("1小时1分1秒"); empty for 0.
std::u16string FormatDuration(uint64_t seconds);

// What one progress tick shows for a snapshot.
struct ProgressView {
    enum class End { None, Complete, Failure };

    std::u16string status;
    std::u16string percent;
    std::optional<int32_t> barPercent; // set while downloading, full on completion
    End end = End::None;
};

ProgressView DescribeProgress(const ProgressSnapshot& snapshot);

// How long the list's attempts must have failed before the window says why.
inline constexpr uint32_t kFailingTellMs = 10000;

// The cause of a failure in one short sentence ("无法连接到服务器。",
// "磁盘空间不足，还需 12.5 GB。"); empty when none is known.
std::u16string FailureText(const JobFailure& failure);

// Missing bytes for the user, rounded up to a tenth of its binary unit:
// "12.5 GB", "3 MB".
std::u16string FormatMissingSize(uint64_t bytes);

// The tick's view with the job's last failure: in a failure phase, and in
// phase 1 once its attempts have failed for kFailingTellMs (failingForMs, the
// job clock's ticks since failure.failingSince), the second line names the
// cause.
ProgressView DescribeProgress(const ProgressSnapshot& snapshot, const JobFailure& failure,
                              uint32_t failingForMs);
