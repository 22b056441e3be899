#pragma once

#include "geometry.h"

#include <cstdint>
#include <string>
#include <vector>

enum class AccessibleRole { PushButton, Label, ProgressBar, Pane };

// One control of a skinned window as assistive technology sees it.
struct AccessibleItem {
    AccessibleRole role = AccessibleRole::Label;
    // Stays the control's while the window runs: the role's list index.
    uint32_t key = 0;
    std::u16string name;
    Rect rect; // window pixels
    int32_t value = 0;
    bool enabled = true;
    bool focused = false;
    bool operator==(const AccessibleItem&) const = default;
};

// What a skinned window tells assistive technology: its visible controls in
// drawing order, and their one action.
class CAccessibleSource {
public:
    virtual std::vector<AccessibleItem> AccessibleItems() const = 0;
    // The push button key was pressed through assistive technology.
    virtual void AccessiblePress(uint32_t key) = 0;

protected:
    ~CAccessibleSource() = default;
};
