#pragma once

#include "window_handle.h"

#include <cstdint>

// The main window while it exists; set and cleared on the user-interface thread.
WindowHandle MainWindowHandle();
void SetMainWindowHandle(WindowHandle window);
template <typename T> void SetMainWindowHandle(T* notAHandle) = delete;

// Posts message to the main window from any thread. The handle is read on the
// user-interface thread when the post is carried out, so a window destroyed in
// between receives nothing.
void PostToMainWindow(uint32_t message);
