/*
 * Turns window messages into calls on the download job and the button model, then shows the view
 * the model returns. Button commands reach the job first and the model second, and ShowView
 * applies only what differs from the view last shown. A timer tick reads the job's progress, feeds
 * its phase to the model and refreshes the bar and labels. Once the installer start has begun,
 * further commands are dropped until its posted answer ends the run. The job, the model and the
 * installer start each keep their own state, and OnDestroy winds down the job and the start.
 */
#include "main_dlg.h"

#include "installer_launch.h"
#include "installer_settings.h"
#include "installer_starter.h"
#include "main_layout.h"
#include "main_window_handle.h"
#include "message_box.h"
#include "message_loop.h"
#include "pane_field.h"
#include "path_dlg.h"
#include "progress_text.h"
#include "save_folder.h"
#include "settings.h"

#include <chrono>

namespace {

constexpr uintptr_t kProgressTimer = 13;
constexpr int kProgressPeriodMs = 250;
// The same picture name as in progressSpecs of FillMainWindowTables; the two have to be changed
// together.
const std::u16string kProgressBar = u"PROGRESS.PNG";

// Writes folder only on result 1, so a cancelled dialog (2) leaves the caller's value as it was.
int RunPathDialog(CMainDlg& owner, std::u16string& folder) {
    CPathDlg dialog(folder);
    const int result = dialog.RunModal(owner.Window());
    if (result == 1) {
        folder = dialog.path;
    }
    return result;
}

} // namespace

CMainDlg::CMainDlg(JobOptions jobOptions)
    : CLauncherWindow(u"BG"), job(std::move(jobOptions)), runPathDialog(RunPathDialog),
      startInstaller(InstallerStarter(InstallerPolicyFromEnvironment())) {
    FillMainWindowTables(*this);
}

CMainDlg::CMainDlg() : CMainDlg(JobOptionsFromEnvironment()) {}

CMainDlg::~CMainDlg() = default;

// Exactly one of the four is shown, since they share one place; an id that is none of them hides
// all four.
void CMainDlg::ShowActionButton(uint32_t id) {
    for (const uint32_t button : {kButtonStartDownload, kButtonPauseDownload,
                                  kButtonContinueDownload, kButtonStartInstall}) {
        ShowButton(button, button == id);
    }
}

// Shows the difference between two views. After an init without a remembered folder, for example,
// actionButton goes from 0 to 103 and the start button appears, while changeLocationEnabled stays
// true and its button is not touched. Changing a button without going through here would leave
// shown out of step with the window.
void CMainDlg::ShowView(const MainWindowView& view) {
    if (shown.changeLocationEnabled && !view.changeLocationEnabled) {
        DisableButton(kButtonChangeLocation);
    } else if (!shown.changeLocationEnabled && view.changeLocationEnabled) {
        EnableButton(kButtonChangeLocation);
    }
    if (view.actionButton != shown.actionButton) {
        ShowActionButton(view.actionButton);
    }
    shown = view;
}

void CMainDlg::OnInitWindow() {
    SetMainWindowHandle(Window());
    const std::optional<std::u16string> remembered = LoadRememberedFolder();
    saveFolder = remembered ? *remembered : ChooseDefaultFolder();
    ShowView(model.OnInit(remembered.has_value()));
    // Started but not resumed: the model now offers the continue button, and its command calls
    // Resume.
    if (remembered) {
        job.Start(saveFolder, Window());
    }
    SetTimer(kProgressTimer, kProgressPeriodMs);
}

void CMainDlg::ShowInField() {
    // The field functions need the loaded page; loading writes the folder then.
    if (pathPaneLoaded) {
        SetFieldText(PaneAt(0), saveFolder);
    }
}

void CMainDlg::OnChangeLocation() {
    if (!model.View().changeLocationEnabled) {
        return;
    }
    // The dialog edits a copy, so saveFolder keeps its value until the new folder is taken over.
    std::u16string folder = saveFolder;
    if (runPathDialog(*this, folder) != 1) {
        return;
    }
    if (!model.View().jobStarted) {
        // Checked when the download starts.
        saveFolder = folder;
        ShowInField();
        return;
    }
    // A started job moves: the folder is checked and remembered as the start
    // button does, and the job begins afresh there. A refused folder (its
    // message shown) leaves the job where it was.
    const bool accepted = CommitFolder(folder, Window());
    if (accepted) {
        saveFolder = folder;
        ShowInField();
        job.Restart(saveFolder, Window());
        job.Resume();
        // Progress views carry a bar value only while downloading and on completion, so during
        // list loading and checking the old job's percentage would stay on the bar.
        SetProgress(kProgressBar, 0);
    }
    ShowView(model.OnMoveDownload(accepted));
}

void CMainDlg::OnStartDownload() {
    // The folder has to be accepted before the job may start in it. After a refusal the model
    // returns its view unchanged, so the start button stays up for another try.
    const bool accepted = CommitFolder(saveFolder, Window());
    if (accepted) {
        job.Start(saveFolder, Window());
        job.Resume();
    }
    ShowView(model.OnStartDownload(accepted));
}

void CMainDlg::OnStartInstall() {
    // The check and the opener run beside the window, which keeps painting;
    // its buttons do nothing until the answer arrives.
    installerStart.Begin(Window(), startInstaller, InstallerPath(saveFolder));
}

void CMainDlg::OnInstallerDone(bool started) {
    // Joins the worker, which has nothing left to do after posting this message. If no thread
    // could be created there is nothing to join and this returns at once.
    installerStart.Wait();
    if (!started) {
        ShowErrorMessage(Window(), u"Korvath", u"启动安装程序失败！");
    }
    EndRun(109);
}

void CMainDlg::OnPaneLoaded(uintptr_t pane) {
    // Pane 0 is the path field. The banner, pane 1, reports its loading through the same message
    // and is ignored here.
    if (reinterpret_cast<CPane*>(pane) != PaneAt(0)) {
        return;
    }
    pathPaneLoaded = true;
    SetFieldText(PaneAt(0), saveFolder);
    DisableField(PaneAt(0));
}

void CMainDlg::OnDestroy() {
    SetMainWindowHandle(nullptr);
    // Its answer is posted to this window.
    installerStart.Wait();
    KillTimer(kProgressTimer);
    // The model sets jobStarted at init with a remembered folder, or at the first accepted start;
    // a job that never started is not shut down.
    if (model.View().jobStarted) {
        job.Shutdown();
    }
    if (quitOnDestroy) {
        PostLoopQuit(2);
    }
}

void CMainDlg::UpdateProgress(uintptr_t timerId) {
    if (timerId != kProgressTimer) {
        return;
    }
    // A steady clock, so setting the system time forward or back does not distort the times given
    // to stallWatch.
    const uint64_t nowMs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
    const ProgressSnapshot snapshot = stallWatch.Apply(job.GetProgress(), nowMs);
    const JobFailure failure = job.GetFailure();
    // The last argument is how long the job has been failing. It matters only in the list-loading
    // phase with a failure recorded: from kFailingTellMs on, the cause is shown although the job
    // has not given up.
    const ProgressView view =
        DescribeProgress(snapshot, failure, job.clock.TickCount() - failure.failingSince);
    if (view.barPercent) {
        SetProgress(kProgressBar, *view.barPercent);
    }
    // Runs on every tick, but the model switches to an end button once, so later ticks get the
    // same view and ShowView does nothing.
    ShowView(model.OnPhaseSeen(snapshot.phase));
    SetLabelText(kLabelStatus, view.status);
    SetLabelText(kLabelPercent, view.percent);
}

intptr_t CMainDlg::ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case KWM_DESTROY:
        OnDestroy();
        return 0;
    case KWM_CLOSE:
        // Sent on as the close button's command, so this way of closing passes the same checks:
        // the installer guard and model.OnClose.
        PostWindowMessage(Window(), KWM_COMMAND, kButtonClose, 0);
        return 0;
    case WM_BRING_TO_FRONT:
        BringToFront();
        return 0;
    case WM_PANE_LOADED:
        OnPaneLoaded(wParam);
        return 0;
    case KWM_KEYDOWN:
        // Esc is the close button; it closes only where closing is allowed.
        if (wParam == KVK_ESCAPE) {
            PostWindowMessage(Window(), KWM_COMMAND, kButtonClose, 0);
            return 1;
        }
        break;
    case KWM_TIMER:
        UpdateProgress(wParam);
        return 0;
    case WM_INSTALLER_DONE:
        OnInstallerDone(wParam != 0);
        return 0;
    case KWM_COMMAND:
        // Begun never goes back to false, so every button, close included, stays without effect
        // from here on, also while a failed start's message box is open.
        if (installerStart.Begun()) {
            return 0;
        }
        switch (wParam & 0xFFFF) {
        case kButtonClose:
            // While a download runs closeAllowed is 0 and the command does nothing; pausing it or
            // reaching an end phase allows closing again.
            if (model.OnClose()) {
                EndRun(101);
            }
            return 0;
        case kButtonChangeLocation:
            OnChangeLocation();
            return 0;
        case kButtonStartDownload:
            OnStartDownload();
            return 0;
        case kButtonPauseDownload:
            job.Pause();
            ShowView(model.OnPause());
            return 0;
        case kButtonContinueDownload:
            job.Resume();
            ShowView(model.OnContinue());
            return 0;
        case kButtonStartInstall:
            OnStartInstall();
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
}
