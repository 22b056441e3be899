/*
 * Decides which action button shows, whether the folder may change and whether the window may
 * close, from the window's events and the job's phases. Each event copies the current view, edits
 * the copy and stores it through Enter; an event that does not apply returns the view untouched.
 * State is not stored but derived from the view and the resumed flag.
 */
#include "main_window_model.h"

#include "job_types.h"

namespace {

// The same numbers as kButtonStartDownload and its siblings in main_layout.h, which the window
// compares them with; they have to stay equal.
constexpr uint32_t kStartDownload = 103;
constexpr uint32_t kPauseDownload = 107;
constexpr uint32_t kContinueDownload = 108;
constexpr uint32_t kStartInstall = 109;

} // namespace

uint32_t CMainWindowModel::EndButtonFor(uint32_t phase) {
    switch (phase) {
    case JobPhase::Complete:
        return kStartInstall;
    case JobPhase::ListFailed:
    case JobPhase::CheckFailed:
    // A failed preparation has a failure text of its own, so it offers the
    // retry as well instead of leaving the pause button up.
    case JobPhase::PrepareFailed:
    case JobPhase::WriteFailed:
    case JobPhase::ThreadFailed:
        return kContinueDownload;
    default:
        return 0;
    }
}

// ListFailed and ThreadFailed are left out, so after them only continue is offered and the folder
// stays fixed.
bool CMainWindowModel::MovesAfter(uint32_t phase) {
    return phase == JobPhase::CheckFailed || phase == JobPhase::PrepareFailed ||
           phase == JobPhase::WriteFailed;
}

MainWindowState CMainWindowModel::State() const {
    switch (view.actionButton) {
    case kStartDownload:
        return MainWindowState::Ready;
    case kPauseDownload:
        return MainWindowState::Downloading;
    case kStartInstall:
        return MainWindowState::Finished;
    case kContinueDownload:
        // The continue button stands for three states. endButtonsShown marks a failure; otherwise
        // resumed tells a paused download from a remembered job that has not run yet.
        if (view.endButtonsShown) {
            return MainWindowState::Failed;
        }
        return resumed ? MainWindowState::Paused : MainWindowState::Waiting;
    default:
        return MainWindowState::New;
    }
}

const MainWindowView& CMainWindowModel::Enter(const MainWindowView& next, bool resumes) {
    view = next;
    // Once true it stays true, so a pause after any start or continue reads as Paused, never as
    // Waiting.
    resumed = resumed || resumes;
    return view;
}

const MainWindowView& CMainWindowModel::OnInit(bool rememberedFolder) {
    MainWindowView next = view;
    if (rememberedFolder) {
        // Nothing is fetched before continue, so the folder may still change.
        next.changeLocationEnabled = true;
        next.actionButton = kContinueDownload;
        next.jobStarted = 1;
    } else {
        next.actionButton = kStartDownload;
    }
    return Enter(next);
}

const MainWindowView& CMainWindowModel::OnStartDownload(bool folderAccepted) {
    if (!folderAccepted) {
        return view;
    }
    MainWindowView next = view;
    next.jobStarted = 1;
    next.changeLocationEnabled = false;
    next.actionButton = kPauseDownload;
    // Cleared so that OnPhaseSeen can switch the buttons again when this run ends.
    next.endButtonsShown = 0;
    next.closeAllowed = 0;
    return Enter(next, true);
}

const MainWindowView& CMainWindowModel::OnMoveDownload(bool folderAccepted) {
    if (!view.jobStarted) {
        return view;
    }
    return OnStartDownload(folderAccepted);
}

const MainWindowView& CMainWindowModel::OnPause() {
    // changeLocationEnabled is carried over, and the start or continue before the pause made it
    // false, so a paused download keeps its folder.
    MainWindowView next = view;
    next.actionButton = kContinueDownload;
    next.closeAllowed = 1;
    return Enter(next);
}

const MainWindowView& CMainWindowModel::OnContinue() {
    // jobStarted needs no change: continue is offered only after an init with a remembered folder,
    // a pause or a failure, when the job has already started.
    MainWindowView next = view;
    next.actionButton = kPauseDownload;
    next.changeLocationEnabled = false;
    next.endButtonsShown = 0;
    next.closeAllowed = 0;
    return Enter(next, true);
}

const MainWindowView& CMainWindowModel::OnPhaseSeen(uint32_t phase) {
    const uint32_t button = EndButtonFor(phase);
    // Phase 0 and the working phases give button 0 and change nothing. After CheckFailed, the
    // first tick shows 108 and allows closing and moving; later ticks stop here until
    // endButtonsShown is cleared.
    if (button == 0 || view.endButtonsShown) {
        return view;
    }
    MainWindowView next = view;
    next.endButtonsShown = 1;
    next.actionButton = button;
    next.closeAllowed = 1;
    next.changeLocationEnabled = MovesAfter(phase);
    return Enter(next);
}
