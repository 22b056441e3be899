#pragma once

#include "geometry.h"
#include "window_handle.h"

#include <memory>
#include <string>

// A pane inside a skinned window at a fixed offset (the browser pane). It is
// part of its window, so it moves with it wherever the window system puts it
// (a Wayland client cannot place windows of its own). The toolkit creates
// panes through the factory and destroys them with their window.
class CPane {
public:
    virtual ~CPane() = default;
    // Creates the pane window inside owner with its top-left corner at offset
    // in owner's content; the pane window, or null when no pane was made.
    virtual WindowHandle CreatePane(WindowHandle owner, const std::u16string& failImage,
                                    const std::u16string& url, Point offset) = 0;
    virtual WindowHandle Window() const = 0;
    // Gives the pane's page the keyboard, its field first.
    virtual void TakeKeyboard() {}
    // The pane window's width (x) and height (y); 0 x 0 when it has none.
    virtual Point Size() const { return {}; }
};

using PaneFactory = std::unique_ptr<CPane> (*)();

// Without a factory, windows run without their panes.
void SetPaneFactory(PaneFactory factory);
PaneFactory GetPaneFactory();
