#pragma once

#include "skin_tables.h"

#include <cstddef>
#include <optional>
#include <vector>

// One place the keyboard focus can rest: the buttons that share one spot (the
// first of them that takes input now is the one focused), or a pane.
struct FocusStop {
    std::vector<size_t> buttons; // indexes into the window's buttons
    int pane = -1;               // index into the window's panes, or -1
    bool operator==(const FocusStop&) const = default;
};

// Keyboard focus over a window's stops, in their order: Tab moves forward,
// Shift+Tab back, both wrapping, passing over stops that take no input now
// (every button hidden or disabled, a pane that is missing).
class CFocusRing {
public:
    CFocusRing() = default;
    explicit CFocusRing(std::vector<FocusStop> stops) : stops(std::move(stops)) {}

    const std::vector<FocusStop>& Stops() const { return stops; }
    // The focused stop, -1 for none.
    int Current() const { return current; }

    // Focuses stop index, or the first usable stop after it; true when the focus changed.
    bool Start(size_t index, const std::vector<ButtonItem>& buttons,
               const std::vector<bool>& panes);
    // Tab (forward) or Shift+Tab; without a focus, the first or last usable stop.
    bool Move(bool forward, const std::vector<ButtonItem>& buttons, const std::vector<bool>& panes);
    // When the focused stop takes no input any more, the next usable one takes the focus.
    bool Keep(const std::vector<ButtonItem>& buttons, const std::vector<bool>& panes);
    // Focuses the stop that holds pane, if there is one.
    bool FocusPane(int pane);
    void Clear() { current = -1; }

    // The focused button: the first of the stop's buttons that takes input.
    std::optional<size_t> FocusedButton(const std::vector<ButtonItem>& buttons) const;
    // The focused pane, -1 when the focus is not on a pane.
    int FocusedPane() const;

    // Shown, not disabled.
    static bool TakesInput(const ButtonItem& button);

private:
    bool Usable(size_t index, const std::vector<ButtonItem>& buttons,
                const std::vector<bool>& panes) const;
    // The first usable stop from index on in direction, index itself first; -1 for none.
    int Find(size_t index, bool forward, const std::vector<ButtonItem>& buttons,
             const std::vector<bool>& panes) const;
    bool Set(int index);

    std::vector<FocusStop> stops;
    int current = -1;
};
