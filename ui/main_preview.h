#pragma once

#include "launcher_window.h"

// The main window's look and controls without its work: it runs until the
// user closes it (quit code 101) and answers activation, so the application
// can run before the downloader's own main window exists.
class CMainPreview : public CLauncherWindow {
public:
    CMainPreview();
    ~CMainPreview() override;

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void OnInitWindow() override;
};
