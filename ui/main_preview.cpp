/*
 * Shows the main window's controls with no job behind them: only closing and activation are
 * answered here, and other messages go to the base class. Closing by the system is turned into the
 * close button's command, which ends the run.
 */
#include "main_preview.h"

#include "main_layout.h"
#include "main_window_handle.h"
#include "message_loop.h"

CMainPreview::CMainPreview() : CLauncherWindow(u"BG") {
    FillMainWindowTables(*this);
}

CMainPreview::~CMainPreview() = default;

void CMainPreview::OnInitWindow() {
    SetMainWindowHandle(Window());
    // The four action buttons share one place, so three are hidden to leave start visible.
    ShowButton(kButtonStartDownload, true);
    ShowButton(kButtonPauseDownload, false);
    ShowButton(kButtonContinueDownload, false);
    ShowButton(kButtonStartInstall, false);
}

intptr_t CMainPreview::ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case KWM_CLOSE:
        PostWindowMessage(Window(), KWM_COMMAND, kButtonClose, 0);
        return 0;
    case KWM_COMMAND:
        if ((wParam & 0xFFFF) == kButtonClose) {
            EndRun(static_cast<int>(kButtonClose));
            return 0;
        }
        break;
    case WM_BRING_TO_FRONT:
        BringToFront();
        return 0;
    case KWM_DESTROY:
        // Breaks instead of returning, so the base class still handles the destruction.
        SetMainWindowHandle(nullptr);
        break;
    default:
        break;
    }
    return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
}
