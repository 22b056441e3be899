#include "message_box.h"

#include "owner_window_win32.h"
#include "wide_text_win32.h"

#include <windows.h>

void ShowErrorMessage(WindowHandle owner, const std::u16string& caption,
                      const std::u16string& text) {
    ::MessageBoxW(OwnerWindow(owner), Wide(text), Wide(caption), MB_OK | MB_ICONERROR);
}
