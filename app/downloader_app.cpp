#include "downloader_app.h"

#include "browser_setup.h"
#include "main_dlg.h"
#include "message_trace.h"
#include "private_folder_failure.h"
#include "settings.h"
#include "single_instance.h"
#include "window_system.h"

#include <clocale>

int RunMainWindow() {
    // The settings are read once, here; the job never looks at the environment.
    CMainDlg window(JobOptionsFromEnvironment());
    return window.RunModal(nullptr);
}

namespace {

// What shutdown does last, for a start that ends before any window exists.
void ReleaseInstance() {
    StopActivationServer();
    ReleaseInstanceLock();
}

} // namespace

int RunDownloader(int argc, char** argv, int (*runMainWindow)()) {
    // The executable's own publisher check has no form here: on Linux the
    // package manager guards the installed files; on Windows the installer
    // and the programs it installs carry the publisher's signature for the
    // system and the player to check.
    if (!AcquireInstanceLock()) {
        // Without a private folder there is no first copy to find either.
        const std::string problem = PrivateFolderProblem();
        if (!problem.empty()) {
            return ReportNoPrivateFolder(argc, argv, problem);
        }
        NotifyFirstInstance();
    }

    int quitCode = 2;
    {
        // Numbers for the user follow the user's conventions from here on.
        std::setlocale(LC_ALL, "");
        RegisterBrowserSchemes();
        // The window system stands in for the component runtime, the window
        // framework's module and the common controls; images and the label
        // font need no start-up of their own (the skin loads the font).
        CWindowSystem windowSystem(argc, argv, ReleaseInstance);
        windowSystem.InstallTranslations();
        InstallMessageTrace();
        InstallBrowserPanes();
        EnableActivation();

        quitCode = runMainWindow();

        // Activation posts through the window system: stopped while it exists.
        StopActivationServer();
    }
    ReleaseInstanceLock();
    return quitCode;
}
