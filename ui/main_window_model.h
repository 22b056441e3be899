#pragma once

#include <cstdint>

// What the main window shows of its state: the one action button of the four
// that share a place (103 start, 107 pause, 108 continue, 109 install; 0
// before the window is initialised), whether the change-location button 102
// takes clicks, and the window's flags.
struct MainWindowView {
    uint32_t actionButton = 0;
    bool changeLocationEnabled = true;
    uint32_t closeAllowed = 1;
    uint32_t jobStarted = 0;
    uint32_t endButtonsShown = 0;

    bool operator==(const MainWindowView&) const = default;
};

// The main window's states, read from its view.
enum class MainWindowState { New, Ready, Waiting, Downloading, Paused, Finished, Failed };

// The main window's button logic without a window: each event of the window
// changes the view, and the window shows the result. Every change goes
// through Enter, so a window applies exactly what changed. The job's own
// calls (start, resume, pause) stay with the window.
class CMainWindowModel {
public:
    const MainWindowView& View() const { return view; }

    // The window state of the view. A phase is needed to tell Paused from
    // Waiting (phase 0, never resumed) and Finished from Failed: the last
    // phase that switched the buttons and whether the job was ever resumed.
    MainWindowState State() const;

    // OnInitWindow: with a usable remembered folder the job is started and
    // waits for continue; without, the start button shows.
    const MainWindowView& OnInit(bool rememberedFolder);
    // 103 with the folder accepted; a refused folder changes nothing.
    const MainWindowView& OnStartDownload(bool folderAccepted);
    // 102 confirmed a folder in a state where the job was started (Waiting,
    // or after a failure of the check or the download): the job begins
    // afresh in the accepted folder, as 103 starts it. A refused folder, or
    // a window whose job was never started, changes nothing.
    const MainWindowView& OnMoveDownload(bool folderAccepted);
    // 107.
    const MainWindowView& OnPause();
    // 108.
    const MainWindowView& OnContinue();
    // One progress tick that saw phase: an end phase switches the buttons
    // once, until the next start or continue. A failure of the check or the
    // download (6, 7, 8) also lets the download move elsewhere (102).
    const MainWindowView& OnPhaseSeen(uint32_t phase);
    // 101 or the system's close command: true when the window is to close.
    bool OnClose() const { return view.closeAllowed != 0; }

    // The buttons an end phase switches to: 109 for Complete, 108 for a
    // failure, 0 for any other phase (those switch nothing).
    static uint32_t EndButtonFor(uint32_t phase);
    // Whether a failure of phase lets the save folder change: one the folder
    // may be the cause of.
    static bool MovesAfter(uint32_t phase);

private:
    // resumes: the event resumes the job (start or continue).
    const MainWindowView& Enter(const MainWindowView& next, bool resumes = false);

    MainWindowView view;
    bool resumed = false;
};
