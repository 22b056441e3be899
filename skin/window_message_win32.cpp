#include "window_message_win32.h"

#include "window_handle_win32.h"

// Messages are the system's own: the numbers are the Windows ones, and each
// window's procedure hands them to its handler. The system drops what is posted
// to a window that is gone.

namespace {
const wchar_t kHandlerProperty[] = L"KorvathMessageHandler";
}

void SetMessageHandler(HWND window, CWindowMessageHandler* handler) {
    if (handler) {
        SetPropW(window, kHandlerProperty, handler);
    } else {
        RemovePropW(window, kHandlerProperty);
    }
}

CWindowMessageHandler* MessageHandler(HWND window) {
    return static_cast<CWindowMessageHandler*>(GetPropW(window, kHandlerProperty));
}

void PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window && IsWindow(ToHwnd(window))) {
        PostMessageW(ToHwnd(window), message, wParam, lParam);
    }
}

intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
    if (!window || !IsWindow(ToHwnd(window))) {
        return 0;
    }
    if (CWindowMessageHandler* handler = MessageHandler(ToHwnd(window))) {
        return handler->ProcessWindowMessage(message, wParam, lParam);
    }
    return SendMessageW(ToHwnd(window), message, wParam, lParam);
}
