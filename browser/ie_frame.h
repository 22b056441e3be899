#pragma once

#include "window_handle.h"

// The browser pane of this platform (ie_frame_qt.h, ie_frame_win32.h).
class CIEFrame;

// The browser pane whose window is paneWindow, or nullptr.
CIEFrame* PaneFromWindow(WindowHandle paneWindow);
template <typename T> CIEFrame* PaneFromWindow(T* notAHandle) = delete;
