/*
 * Moves a keyboard focus round a list of stops and answers which button or pane holds it. The ring
 * stores the stops and the index of the current one; the state of buttons and panes is passed in
 * by the caller, so a stop can become unusable between calls and Keep has to be called to move off
 * it. Start, Move and Keep choose an index through Find and store it through Set, whose result
 * tells whether the focus changed.
 */
#include "focus_ring.h"

bool CFocusRing::TakesInput(const ButtonItem& button) {
    return !button.hidden && button.state != ButtonState::Disabled;
}

bool CFocusRing::Usable(size_t index, const std::vector<ButtonItem>& buttons,
                        const std::vector<bool>& panes) const {
    const FocusStop& stop = stops[index];
    if (stop.pane >= 0) {
        return static_cast<size_t>(stop.pane) < panes.size() &&
               panes[static_cast<size_t>(stop.pane)];
    }
    for (const size_t button : stop.buttons) {
        if (button < buttons.size() && TakesInput(buttons[button])) {
            return true;
        }
    }
    return false;
}

int CFocusRing::Find(size_t index, bool forward, const std::vector<ButtonItem>& buttons,
                     const std::vector<bool>& panes) const {
    const size_t count = stops.size();
    for (size_t step = 0; step < count; ++step) {
        // Adding count before subtracting keeps the unsigned value from wrapping: of 3 stops,
        // going back from 0 at step 1 gives (0 + 3 - 1) % 3 = 2.
        const size_t at = forward ? (index + step) % count : (index + count - step) % count;
        if (Usable(at, buttons, panes)) {
            return static_cast<int>(at);
        }
    }
    return -1;
}

bool CFocusRing::Set(int index) {
    if (index == current) {
        return false;
    }
    current = index;
    return true;
}

bool CFocusRing::Start(size_t index, const std::vector<ButtonItem>& buttons,
                       const std::vector<bool>& panes) {
    if (stops.empty()) {
        return Set(-1);
    }
    return Set(Find(index % stops.size(), true, buttons, panes));
}

bool CFocusRing::Move(bool forward, const std::vector<ButtonItem>& buttons,
                      const std::vector<bool>& panes) {
    const size_t count = stops.size();
    if (count == 0) {
        return Set(-1);
    }
    size_t from = 0;
    if (current >= 0) {
        const size_t at = static_cast<size_t>(current);
        // The search starts beside the current stop, so that one is tried last; if it is the only
        // usable one, Find returns it and Set reports no change.
        from = forward ? (at + 1) % count : (at + count - 1) % count;
    } else if (!forward) {
        from = count - 1;
    }
    return Set(Find(from, forward, buttons, panes));
}

bool CFocusRing::Keep(const std::vector<ButtonItem>& buttons, const std::vector<bool>& panes) {
    if (current < 0 || Usable(static_cast<size_t>(current), buttons, panes)) {
        return false;
    }
    // The current stop has just failed Usable, so the search ends on another one, or on -1 when
    // none is left.
    return Set(Find(static_cast<size_t>(current), true, buttons, panes));
}

bool CFocusRing::FocusPane(int pane) {
    for (size_t i = 0; i < stops.size(); ++i) {
        if (pane >= 0 && stops[i].pane == pane) {
            return Set(static_cast<int>(i));
        }
    }
    return false;
}

std::optional<size_t> CFocusRing::FocusedButton(const std::vector<ButtonItem>& buttons) const {
    if (current < 0) {
        return std::nullopt;
    }
    for (const size_t button : stops[static_cast<size_t>(current)].buttons) {
        if (button < buttons.size() && TakesInput(buttons[button])) {
            return button;
        }
    }
    return std::nullopt;
}

int CFocusRing::FocusedPane() const {
    return current < 0 ? -1 : stops[static_cast<size_t>(current)].pane;
}
