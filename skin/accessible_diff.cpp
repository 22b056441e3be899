/*
 * Works out what changed between two lists of a window's controls. Controls are matched by role
 * and key, not by position: one pass over the old list finds the hidden ones, one over the new
 * list finds the rest. Text that is held back stays in the returned announced list in its old
 * form, so passing that list to the next call brings the difference up again.
 */
#include "accessible_diff.h"

namespace {

// The key alone is not enough, as it is an index within its role.
bool SameControl(const AccessibleItem& a, const AccessibleItem& b) {
    return a.role == b.role && a.key == b.key;
}

const AccessibleItem* Find(const std::vector<AccessibleItem>& items, const AccessibleItem& like,
                           size_t* at = nullptr) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (SameControl(items[i], like)) {
            if (at) {
                *at = i;
            }
            return &items[i];
        }
    }
    return nullptr;
}

} // namespace

AccessibleDiff DiffAccessibleItems(const std::vector<AccessibleItem>& announced,
                                   const std::vector<AccessibleItem>& current, bool textDue) {
    AccessibleDiff diff;
    diff.announced = current;
    for (size_t i = 0; i < announced.size(); ++i) {
        if (!Find(current, announced[i])) {
            diff.hidden.push_back(i);
        }
    }
    for (size_t i = 0; i < current.size(); ++i) {
        const AccessibleItem& now = current[i];
        const AccessibleItem* before = Find(announced, now);
        // A new control is reported as shown alone; its name and value do not count as changes.
        if (!before) {
            diff.shown.push_back(i);
            if (now.focused) {
                diff.focused = static_cast<int>(i);
            }
            continue;
        }
        if (before->enabled != now.enabled || before->focused != now.focused) {
            diff.stateChanged.push_back(i);
            // Gaining the focus sets focused; losing it shows up in stateChanged alone.
            if (now.focused && !before->focused) {
                diff.focused = static_cast<int>(i);
            }
        }
        // A button's caption follows its control, not the window's progress.
        const bool textual =
            now.role == AccessibleRole::Label || now.role == AccessibleRole::ProgressBar;
        if (before->name != now.name) {
            if (!textual || textDue) {
                diff.renamed.push_back(i);
            } else {
                // Index i fits because diff.announced began as a copy of current. If a label goes
                // from "10%" to "11%" while text is not due, "10%" is kept, and a later "12%" is
                // compared with that. Should the label return to "10%", nothing is left to
                // announce.
                diff.announced[i].name = before->name;
                diff.textPending = true;
            }
        }
        if (before->value != now.value) {
            if (!textual || textDue) {
                diff.revalued.push_back(i);
            } else {
                diff.announced[i].value = before->value;
                diff.textPending = true;
            }
        }
    }
    return diff;
}
