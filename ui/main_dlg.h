#pragma once

#include "files_download.h"
#include "installer_start.h"
#include "launcher_window.h"
#include "main_window_model.h"
#include "stall_watch.h"

#include <functional>
#include <string>

// The downloader's main window: drives the download job from its buttons,
// shows its progress four times a second and starts the installer at the end.
// Quit codes: 101 closed by the user, 109 installer started (or its start
// failed), 2 destroyed otherwise.
class CMainDlg : public CLauncherWindow {
public:
    // The job made with options; without them, with the settings as the
    // environment gives them now.
    explicit CMainDlg(JobOptions jobOptions);
    CMainDlg();
    ~CMainDlg() override;

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // One progress tick: the timer's work for identifier 13.
    void UpdateProgress(uintptr_t timerId);

    // The buttons and the flags closeAllowed, jobStarted and endButtonsShown.
    CMainWindowModel model;
    CFilesDownload job;
    std::u16string saveFolder;

    // Seams for tests: the change-location dialog's run and the installer
    // start (called on a thread of its own).
    std::function<int(CMainDlg& owner, std::u16string& folder)> runPathDialog;
    std::function<bool(const std::u16string& installer)> startInstaller;

protected:
    void OnInitWindow() override;

private:
    // Shows what changed between the shown view and view.
    void ShowView(const MainWindowView& view);
    void ShowActionButton(uint32_t id);
    void OnChangeLocation();
    void OnStartDownload();
    void OnStartInstall();
    void OnInstallerDone(bool started);
    void OnPaneLoaded(uintptr_t pane);
    void OnDestroy();
    void ShowInField();

    MainWindowView shown;
    bool pathPaneLoaded = false;
    CInstallerStart installerStart;
    CStallWatch stallWatch;
};
