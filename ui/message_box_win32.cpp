/*
 * Shows the error with MessageBoxW, whose own message loop keeps dispatching the thread's messages
 * meanwhile.
 */
#include "message_box.h"

#include "wide_text_win32.h"
#include "window_handle_win32.h"

#include <windows.h>

void ShowErrorMessage(WindowHandle owner, const std::u16string& caption,
                      const std::u16string& text) {
    ::MessageBoxW(ToHwnd(owner), Wide(text), Wide(caption), MB_OK | MB_ICONERROR);
}
