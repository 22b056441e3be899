#pragma once

#include "geometry.h"
#include "window_handle.h"

#include <memory>
#include <string>

// A pane floating over a skinned window at a fixed offset (the browser pane).
// The toolkit creates panes through the factory, moves them with their window
// and destroys them with it.
class CPane {
public:
    virtual ~CPane() = default;
    // Creates the pane window owned by owner at screen position at; the pane
    // window, or null when no pane was made.
    virtual WindowHandle CreatePane(WindowHandle owner, const std::u16string& failImage,
                                    const std::u16string& url, Point at) = 0;
    virtual WindowHandle Window() const = 0;
    // Moves the pane window's top-left corner to at on the screen and repaints it.
    virtual void MoveTo(Point at) = 0;
    // Raises the pane window above the other windows.
    virtual void Raise() = 0;
    // Gives the pane's page the keyboard, its field first.
    virtual void TakeKeyboard() {}
    // The pane window's width (x) and height (y); 0 x 0 when it has none.
    virtual Point Size() const { return {}; }
};

using PaneFactory = std::unique_ptr<CPane> (*)();

// Without a factory, windows run without their panes.
void SetPaneFactory(PaneFactory factory);
PaneFactory GetPaneFactory();
