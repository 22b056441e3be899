#include "window_system.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>

// GDI+'s flat start-up and shutdown, as gdiplus.dll exports them.
namespace {

struct GdiplusStartupInput {
    UINT32 version;
    void* debugEventCallback;
    BOOL suppressBackgroundThread;
    BOOL suppressExternalCodecs;
};

} // namespace

extern "C" {
int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
}

namespace {

// A top-level window needs a desktop to show on: without one (no display
// under wine, a service's session) its creation fails, while message-only
// windows and GDI still work.
bool CanOpenWindows() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"KorvathDesktopProbe";
    const ATOM atom = RegisterClassW(&windowClass);
    if (atom == 0) {
        return false;
    }
    HWND probe = CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, 0, 0,
                                 1, 1, nullptr, nullptr, instance, nullptr);
    const bool opened = probe != nullptr;
    if (probe) {
        DestroyWindow(probe);
    }
    UnregisterClassW(windowClass.lpszClassName, instance);
    return opened;
}

} // namespace

struct CWindowSystem::Toolkit {
    ULONG_PTR gdiplusToken = 0;
};

CWindowSystem::CWindowSystem(int& /*argc*/, char** /*argv*/, void (*startFailed)())
    : toolkit(std::make_unique<Toolkit>()) {
    if (startFailed && !CanOpenWindows()) {
        startFailed();
        std::fputs("korvath-downloader: no desktop to open the window on\n", stderr);
        std::fflush(stderr);
        std::exit(2);
    }
    // The web-browser panes need a single-threaded apartment on this thread.
    CoInitialize(nullptr);
    const GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    GdiplusStartup(&toolkit->gdiplusToken, &input, nullptr);
    // The standard classes of Windows 95 (the size of the structure, the set 0xFF).
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
    InitCommonControlsEx(&controls);
}

CWindowSystem::~CWindowSystem() {
    if (toolkit->gdiplusToken != 0) {
        GdiplusShutdown(toolkit->gdiplusToken);
    }
    CoUninitialize();
}

bool CWindowSystem::InstallTranslations() {
    // The system's own dialogs speak the language of the user's Windows;
    // there is nothing to install.
    return false;
}
