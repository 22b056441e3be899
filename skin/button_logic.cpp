/*
 * Moves buttons between their looks as the mouse moves, presses and releases, and decides which
 * points of a window belong to its controls. Press records the button in pressedIndex, which the
 * owner shares by reference; while it is set, TrackHover deals with that button alone. Release
 * reports a click, and CancelPress ends a press that lost the mouse capture.
 */
#include "button_logic.h"

#include "window_message.h"

#include <algorithm>
#include <cstddef>

bool CButtonLogic::SetButtonState(ButtonItem& button, ButtonState state) {
    if (button.state == state) {
        return false;
    }
    button.state = state;
    return true;
}

bool CButtonLogic::TrackHover(Point p) {
    bool changed = false;
    // The bound check covers an index the list no longer reaches; hovering then works as if
    // nothing were pressed.
    if (pressedIndex >= 0 && static_cast<size_t>(pressedIndex) < buttons.size()) {
        ButtonItem& pressed = buttons[static_cast<size_t>(pressedIndex)];
        const bool inside = pressed.hitRegion.Contains(p);
        // Dragging off the pressed button shows Hover and dragging back shows Pressed. After a
        // release outside, its state is Normal, which matches neither branch, so it stays that way
        // until CancelPress.
        if (inside && pressed.state == ButtonState::Hover) {
            changed = SetButtonState(pressed, ButtonState::Pressed);
        } else if (!inside && pressed.state == ButtonState::Pressed) {
            changed = SetButtonState(pressed, ButtonState::Hover);
        }
        return changed;
    }
    for (ButtonItem& button : buttons) {
        if (button.hidden) {
            continue;
        }
        const bool inside = button.hitRegion.Contains(p);
        // Disabled buttons match neither branch and keep their look. The loop goes on after a
        // change because one move can leave one button and enter another.
        if (inside && button.state == ButtonState::Normal) {
            changed |= SetButtonState(button, ButtonState::Hover);
        } else if (!inside && button.state == ButtonState::Hover) {
            changed |= SetButtonState(button, ButtonState::Normal);
        }
    }
    return changed;
}

bool CButtonLogic::Press(Point p) {
    for (size_t i = 0; i < buttons.size(); ++i) {
        ButtonItem& button = buttons[i];
        if (button.hidden || !button.hitRegion.Contains(p)) {
            continue;
        }
        // The first visible button under the point decides: a disabled one ends the search, and a
        // button it overlaps gets no press.
        if (button.state == ButtonState::Disabled) {
            return false;
        }
        SetButtonState(button, ButtonState::Pressed);
        pressedIndex = static_cast<int>(i);
        return true;
    }
    return false;
}

std::optional<int> CButtonLogic::Release(Point p) {
    if (pressedIndex < 0 || static_cast<size_t>(pressedIndex) >= buttons.size()) {
        return std::nullopt;
    }
    ButtonItem& button = buttons[static_cast<size_t>(pressedIndex)];
    if (button.hitRegion.Contains(p)) {
        SetButtonState(button, ButtonState::Hover);
        const int clicked = pressedIndex;
        // Cleared at once, so that a CancelPress that follows finds -1 and leaves the button in
        // Hover.
        pressedIndex = -1;
        return clicked;
    }
    // pressedIndex stays until the capture-changed message that releasing the capture causes.
    SetButtonState(button, ButtonState::Normal);
    return std::nullopt;
}

void CButtonLogic::CancelPress() {
    if (pressedIndex >= 0 && static_cast<size_t>(pressedIndex) < buttons.size()) {
        SetButtonState(buttons[static_cast<size_t>(pressedIndex)], ButtonState::Normal);
    }
    pressedIndex = -1;
}

intptr_t HitTestControls(const std::vector<ButtonItem>& buttons,
                         const std::vector<ProgressSpec>& progressSpecs,
                         const std::vector<ProgressItem>& progressBars, Point p) {
    // The state is not looked at, so a disabled button still counts as a control and not as
    // caption.
    for (const ButtonItem& button : buttons) {
        if (!button.hidden && button.hitRegion.Contains(p)) {
            return KHT_CLIENT;
        }
    }
    // The shorter list sets the limit, which keeps i valid in both. A bar without a picture gets a
    // box of zero size.
    const size_t count = std::min(progressSpecs.size(), progressBars.size());
    for (size_t i = 0; i < count; ++i) {
        const CPicture* picture = progressBars[i].image.get();
        const Rect box{progressSpecs[i].x, progressSpecs[i].y, picture ? picture->Width() : 0,
                       picture ? picture->Height() : 0};
        if (box.Contains(p)) {
            return KHT_CLIENT;
        }
    }
    return KHT_CAPTION;
}
