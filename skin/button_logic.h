#pragma once

#include "skin_tables.h"

#include "geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

// The buttons' four-state machine and the window's hit test, free of any
// window so that they can be driven directly. Every state change goes through
// SetButtonState.
class CButtonLogic {
public:
    CButtonLogic(std::vector<ButtonItem>& buttons, int& pressedIndex)
        : buttons(buttons), pressedIndex(pressedIndex) {}

    // True when the state changed.
    static bool SetButtonState(ButtonItem& button, ButtonState state);

    // Hover tracking at p (window coordinates); true when a look changed.
    bool TrackHover(Point p);
    // A press at p; true when a button took the press (the window captures the mouse).
    bool Press(Point p);
    // A release at p while a button is pressed; the index of the clicked button,
    // if the release was inside it.
    std::optional<int> Release(Point p);
    // The capture was lost while a button was pressed.
    void CancelPress();

private:
    std::vector<ButtonItem>& buttons;
    int& pressedIndex;
};

// KHT_CLIENT over a visible button's region or a progress bar's picture, otherwise KHT_CAPTION.
intptr_t HitTestControls(const std::vector<ButtonItem>& buttons,
                         const std::vector<ProgressSpec>& progressSpecs,
                         const std::vector<ProgressItem>& progressBars, Point p);
