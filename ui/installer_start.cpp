/*
 * Runs one installer start on a worker thread and reports its outcome to the window as a posted
 * message, so the window's thread waits only in Wait or in the destructor.
 */
#include "installer_start.h"

CInstallerStart::~CInstallerStart() {
    Wait();
}

void CInstallerStart::Begin(WindowHandle window, std::function<bool(const std::u16string&)> start,
                            const std::u16string& path) {
    if (begun) {
        return;
    }
    // Set before the thread is created, so a later Begin is ignored even when creating it failed.
    begun = true;
    try {
        thread = std::thread([window, start = std::move(start), path] {
            bool started = false;
            try {
                started = start(path);
            } catch (...) {
                started = false;
            }
            PostWindowMessage(window, WM_INSTALLER_DONE, started ? 1 : 0);
        });
    } catch (...) {
        // Without a thread nothing is started; the window reports the failure.
        PostWindowMessage(window, WM_INSTALLER_DONE, 0);
    }
}

void CInstallerStart::Wait() {
    if (thread.joinable()) {
        thread.join();
    }
}
