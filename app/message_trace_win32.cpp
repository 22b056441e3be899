#include "message_trace.h"

#include "main_window_handle.h"
#include "window_message.h"

#include <windows.h>

#include <cstdio>

namespace {

HHOOK sentHook = nullptr;
HHOOK postedHook = nullptr;

HWND MainWindow() {
    return static_cast<HWND>(MainWindowHandle());
}

// The panes are the owned windows of the main window that are not skinned
// windows themselves: a skinned window (the path dialog) is layered.
bool IsPane(HWND window, HWND mainWindow) {
    return GetWindow(window, GW_OWNER) == mainWindow &&
           (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) == 0;
}

void TraceShown(HWND window) {
    const HWND mainWindow = MainWindow();
    if (!mainWindow) {
        return;
    }
    if (window == mainWindow) {
        std::fputs("main window shown\n", stderr);
    } else if (IsPane(window, mainWindow)) {
        RECT pane{};
        RECT main{};
        GetWindowRect(window, &pane);
        GetWindowRect(mainWindow, &main);
        std::fprintf(stderr, "pane shown at %ld,%ld %ldx%ld\n", pane.left - main.left,
                     pane.top - main.top, pane.right - pane.left, pane.bottom - pane.top);
    }
}

// Sent messages: a window is shown when its position change says so, whether
// ShowWindow or SetWindowPos showed it.
LRESULT CALLBACK SentMessage(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (message->message == WM_WINDOWPOSCHANGED) {
            const auto* position = reinterpret_cast<const WINDOWPOS*>(message->lParam);
            if ((position->flags & SWP_SHOWWINDOW) != 0) {
                TraceShown(message->hwnd);
            }
        }
    }
    return CallNextHookEx(sentHook, code, wParam, lParam);
}

// Posted messages, once each, as the loop takes them from the queue.
LRESULT CALLBACK PostedMessage(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const auto* message = reinterpret_cast<const MSG*>(lParam);
        if (message->message == WM_BRING_TO_FRONT && message->hwnd &&
            message->hwnd == MainWindow()) {
            std::fputs("WM_BRING_TO_FRONT\n", stderr);
        }
    }
    return CallNextHookEx(postedHook, code, wParam, lParam);
}

} // namespace

void InstallMessageTrace() {
    if (!MessageTraceEnabled() || sentHook) {
        return;
    }
    // The run-time library buffers standard error when it is no console; a
    // reader waits for each line as it happens.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Hooks of the user-interface thread alone: the windows live there.
    const DWORD thread = GetCurrentThreadId();
    sentHook = SetWindowsHookExW(WH_CALLWNDPROC, SentMessage, nullptr, thread);
    postedHook = SetWindowsHookExW(WH_GETMESSAGE, PostedMessage, nullptr, thread);
}
