#pragma once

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
