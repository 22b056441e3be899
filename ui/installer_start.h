#pragma once

#include "window_message.h"

#include <functional>
#include <string>
#include <thread>

// Posted to the window when the installer start has ended: wParam 1 when the
// installer started, 0 when it was refused or could not be opened.
constexpr uint32_t WM_INSTALLER_DONE = KWM_USER + 109;

// The installer start of the main window, run on a thread of its own so that
// a slow verifier or opener never holds the window's thread.
class CInstallerStart {
public:
    CInstallerStart() = default;
    ~CInstallerStart();
    CInstallerStart(const CInstallerStart&) = delete;
    CInstallerStart& operator=(const CInstallerStart&) = delete;

    // Runs start(path) and posts WM_INSTALLER_DONE to window with its answer;
    // once per object. The window must stay until Wait has returned.
    void Begin(WindowHandle window, std::function<bool(const std::u16string&)> start,
               const std::u16string& path);
    // From Begin on: the one start of the window is under way or over.
    bool Begun() const { return begun; }
    // Returns once the thread has ended.
    void Wait();

private:
    std::thread thread;
    bool begun = false;
};
