#pragma once

#include "folder_browser.h"

#include <windows.h>

// On Windows a window handle is the window's HWND: the system's own token,
// which names nothing once the window is gone.
inline HWND OwnerWindow(WindowHandle owner) {
    return static_cast<HWND>(owner);
}
