#pragma once

#include "window_handle.h"

#include <windows.h>

// On Windows a window handle is the window's HWND.
inline HWND ToHwnd(WindowHandle window) {
    return static_cast<HWND>(window);
}
inline WindowHandle FromHwnd(HWND window) {
    return static_cast<WindowHandle>(window);
}
