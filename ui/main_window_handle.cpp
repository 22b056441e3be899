/*
 * Keeps the main window's handle in one variable, which PostToMainWindow reads inside the queued
 * task rather than at the call.
 */
#include "main_window_handle.h"

#include "message_loop.h"
#include "window_message.h"

namespace {
WindowHandle mainWindowHandle = nullptr;
}

WindowHandle MainWindowHandle() {
    return mainWindowHandle;
}

void SetMainWindowHandle(WindowHandle window) {
    mainWindowHandle = window;
}

void PostToMainWindow(uint32_t message) {
    PostToUserInterface([message] { PostWindowMessage(mainWindowHandle, message, 0, 0); });
}
