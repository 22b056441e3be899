#include "message_loop.h"

#include "window_message.h"

#include <windows.h>

#include <atomic>

namespace {

// Tasks for the user-interface thread go to a message-only window of that
// thread: unlike thread messages, they survive the system's own modal loops
// (a message box, a window being dragged).
constexpr UINT kTaskMessage = WM_APP + 0x3E1;
std::atomic<HWND> taskWindow{nullptr};

LRESULT CALLBACK TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTaskMessage) {
        auto* task = reinterpret_cast<std::function<void()>*>(lParam);
        (*task)();
        delete task;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void MakeTaskWindow() {
    if (taskWindow.load()) {
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = TaskWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KorvathUserInterfaceTasks";
    RegisterClassExW(&windowClass);
    taskWindow = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, windowClass.hInstance, nullptr);
}

// Messages that do not ask for an idle pass when they are dispatched.
bool ArmsIdlePass(UINT message) {
    return message != KWM_MOUSEMOVE && message != KWM_NCMOUSEMOVE && message != KWM_PAINT &&
           message != KWM_SYSTIMER;
}

} // namespace

struct CMessageLoop::Platform {};

CMessageLoop::CMessageLoop() : platform(std::make_unique<Platform>()) {
    Register(this);
    if (Current() == this) {
        MakeTaskWindow();
    }
}

CMessageLoop::~CMessageLoop() {
    Unregister(this);
}

int CMessageLoop::Run() {
    if (pendingQuit) {
        const int code = *pendingQuit;
        pendingQuit.reset();
        return code;
    }
    ++runs;
    idleArmed = true;
    int code = 2;
    for (;;) {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            RunIdlePass();
        }
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            code = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
        if (ArmsIdlePass(message.message)) {
            idleArmed = true;
        }
    }
    --runs;
    return code;
}

void CMessageLoop::Quit(int code) {
    // The system's quit message ends whichever run takes it from the queue,
    // and the system's modal loops hand it on.
    PostQuitMessage(code);
}

void CMessageLoop::TakeQuit(int code) {
    pendingQuit = code;
}

void PostToUserInterface(std::function<void()> task) {
    const HWND window = taskWindow.load();
    if (!window) {
        return;
    }
    auto* posted = new std::function<void()>(std::move(task));
    if (!PostMessageW(window, kTaskMessage, 0, reinterpret_cast<LPARAM>(posted))) {
        delete posted;
    }
}
