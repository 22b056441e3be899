#pragma once

#include "accessible_source.h"

#include <cstdint>
#include <vector>

// What to tell assistive technology when a window's controls went from the
// announced list to the current one. Shown, hidden, state and focus changes
// go out at once; changed text and values only when textDue, the rest wait
// for a later call. The positions index the current list (hidden: the
// announced one).
struct AccessibleDiff {
    std::vector<size_t> shown;
    std::vector<size_t> hidden;
    std::vector<size_t> stateChanged; // enabled or focus
    std::vector<size_t> renamed;
    std::vector<size_t> revalued;
    int focused = -1; // the item that took the focus now, -1 for none
    // What counts as announced after this diff.
    std::vector<AccessibleItem> announced;
    // Text or values that still differ from what was announced.
    bool textPending = false;
};

AccessibleDiff DiffAccessibleItems(const std::vector<AccessibleItem>& announced,
                                   const std::vector<AccessibleItem>& current, bool textDue);
