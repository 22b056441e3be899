/*
 * Plays scripted lists of events into the main window's state model and compares the resulting
 * state and view flags with tables, without creating a window. Each transition row holds a full
 * event list and the state it must reach. Play runs that list on a fresh model through Apply, and
 * RowOf supplies the flags expected in that state. Longer lists are built from shorter ones with
 * Then, so changing an early list changes the rows built on it. The remaining tests cover the
 * untouched model, a refused start, the views returned by the handlers and the button chosen for
 * each phase.
 */
#include "main_window_model.h"

#include "job_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One event of the main window, as its handlers and its progress tick see them.
struct Event {
    // Init, start and move come in pairs because the model takes their outcome as a bool; Apply
    // turns each pair back into true or false.
    enum Kind {
        InitRemembered,
        InitNone,
        StartRefused,
        StartAccepted,
        MoveRefused,
        MoveAccepted,
        Pause,
        Continue,
        Tick
    };
    Kind kind;
    // Read only for Tick; the other kinds leave it at 0.
    uint32_t phase = 0;
};

constexpr Event kInitRemembered{Event::InitRemembered};
constexpr Event kInitNone{Event::InitNone};
constexpr Event kStartRefused{Event::StartRefused};
constexpr Event kStartAccepted{Event::StartAccepted};
constexpr Event kMoveRefused{Event::MoveRefused};
constexpr Event kMoveAccepted{Event::MoveAccepted};
constexpr Event kPause{Event::Pause};
constexpr Event kContinue{Event::Continue};
// Takes a plain number, so codes that are not job phases, such as 10, can be played too.
constexpr Event TickOf(uint32_t phase) {
    return {Event::Tick, phase};
}

// The views returned by the handlers are dropped here; EventsAnswerTheNewView checks those.
void Apply(CMainWindowModel& model, const Event& event) {
    switch (event.kind) {
    case Event::InitRemembered:
        model.OnInit(true);
        break;
    case Event::InitNone:
        model.OnInit(false);
        break;
    case Event::StartRefused:
        model.OnStartDownload(false);
        break;
    case Event::StartAccepted:
        model.OnStartDownload(true);
        break;
    case Event::MoveRefused:
        model.OnMoveDownload(false);
        break;
    case Event::MoveAccepted:
        model.OnMoveDownload(true);
        break;
    case Event::Pause:
        model.OnPause();
        break;
    case Event::Continue:
        model.OnContinue();
        break;
    case Event::Tick:
        model.OnPhaseSeen(event.phase);
        break;
    }
}

// Every call starts from a new model, so no row can affect another. An empty list would give a
// model still in New.
CMainWindowModel Play(const std::vector<Event>& events) {
    CMainWindowModel model;
    for (const Event& event : events) {
        Apply(model, event);
    }
    return model;
}

// Lets a failed comparison print the state's name instead of a bare enum value.
const char* Name(MainWindowState state) {
    switch (state) {
    case MainWindowState::New:
        return "New";
    case MainWindowState::Ready:
        return "Ready";
    case MainWindowState::Waiting:
        return "Waiting";
    case MainWindowState::Downloading:
        return "Downloading";
    case MainWindowState::Paused:
        return "Paused";
    case MainWindowState::Finished:
        return "Finished";
    case MainWindowState::Failed:
        return "Failed";
    }
    return "?";
}

// The window's states: what each one shows. In Failed, whether 102 takes
// clicks depends on the phase that failed (the transition tells).
struct StateRow {
    MainWindowState state;
    uint32_t actionButton;
    bool changeLocationEnabled;
    // The uint32_t flags hold 0 or 1.
    uint32_t closeAllowed;
    uint32_t jobStarted;
    uint32_t endButtonsShown;
};

// New has no row because no transition ends there. Waiting, Paused and Failed all show 108, so the
// button alone does not tell them apart: Paused differs from Waiting in changeLocationEnabled, and
// Failed differs from both in endButtonsShown.
constexpr StateRow kStates[] = {
    {MainWindowState::Ready, 103, true, 1, 0, 0},
    {MainWindowState::Waiting, 108, true, 1, 1, 0},
    {MainWindowState::Downloading, 107, false, 0, 1, 0},
    {MainWindowState::Paused, 108, false, 1, 1, 0},
    {MainWindowState::Finished, 109, false, 1, 1, 1},
    {MainWindowState::Failed, 108, false, 1, 1, 1},
};

const StateRow& RowOf(MainWindowState state) {
    for (const StateRow& row : kStates) {
        if (row.state == state) {
            return row;
        }
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a valid row must
    // still be returned. The first row serves for that, and its flags mean nothing in this case.
    ADD_FAILURE() << "no row for " << Name(state);
    return kStates[0];
}

// The first list is taken by value, so the shared lists stay unchanged. Then(kDownloading,
// {kPause}) gives three events: InitNone, StartAccepted, Pause.
std::vector<Event> Then(std::vector<Event> events, std::initializer_list<Event> more) {
    events.insert(events.end(), more);
    return events;
}

// Each list is named after the state it should end in. Nothing checks that here, but kTransitions
// has a row for each of these paths. Their order matters: they are initialised from top to bottom,
// and the later ones copy kDownloading.
const std::vector<Event> kReady = {kInitNone};
const std::vector<Event> kWaiting = {kInitRemembered};
const std::vector<Event> kDownloading = {kInitNone, kStartAccepted};
const std::vector<Event> kPaused = Then(kDownloading, {kPause});
const std::vector<Event> kFinished = Then(kDownloading, {TickOf(JobPhase::Complete)});
// Two failed paths are needed because 102 depends on the phase that failed: it stays disabled
// after ListFailed and takes clicks after WriteFailed.
const std::vector<Event> kFailed = Then(kDownloading, {TickOf(JobPhase::ListFailed)});
const std::vector<Event> kWriteFailed = Then(kDownloading, {TickOf(JobPhase::WriteFailed)});

// Every transition of the window's state table, each from a path that reaches
// its start state, and where it leads.
struct TransitionRow {
    const char* what;
    // The whole path from a new model, not just the last event.
    std::vector<Event> events;
    MainWindowState to;
    // Whether 102 takes clicks, where the state's row does not fix it.
    std::optional<bool> changeLocation = std::nullopt;
};

// Every row that ends in Failed gives its own value for 102: false after ListFailed and
// ThreadFailed, true after CheckFailed, PrepareFailed and WriteFailed. As an example,
// "WriteFailed, moved, failed again" passes through Ready, Downloading, Failed, Downloading and
// Failed, and its last phase, PrepareFailed, makes the value true. The last row shows that an
// accepted move does nothing while no job has been started.
const TransitionRow kTransitions[] = {
    {"new window, no remembered folder", {kInitNone}, MainWindowState::Ready},
    {"new window, remembered folder", {kInitRemembered}, MainWindowState::Waiting},
    {"Ready, folder refused", Then(kReady, {kStartRefused}), MainWindowState::Ready},
    {"Ready, refused twice then accepted",
     Then(kReady, {kStartRefused, kStartRefused, kStartAccepted}), MainWindowState::Downloading},
    {"Ready, folder accepted", Then(kReady, {kStartAccepted}), MainWindowState::Downloading},
    {"Waiting, continue", Then(kWaiting, {kContinue}), MainWindowState::Downloading},
    {"Paused, continue", Then(kPaused, {kContinue}), MainWindowState::Downloading},
    {"Failed, continue", Then(kFailed, {kContinue}), MainWindowState::Downloading},
    {"Downloading, pause", Then(kDownloading, {kPause}), MainWindowState::Paused},
    {"Waiting, idle ticks", Then(kWaiting, {TickOf(JobPhase::Idle), TickOf(JobPhase::Idle)}),
     MainWindowState::Waiting},
    {"Ready, idle tick", Then(kReady, {TickOf(JobPhase::Idle)}), MainWindowState::Ready},
    {"Downloading, working phases",
     Then(kDownloading, {TickOf(JobPhase::LoadingList), TickOf(JobPhase::Checking),
                         TickOf(JobPhase::Downloading)}),
     MainWindowState::Downloading},
    {"Downloading, a code past the last phase",
     Then(kDownloading, {TickOf(10), TickOf(0xFFFFFFFF)}), MainWindowState::Downloading},
    {"Downloading, Complete", Then(kDownloading, {TickOf(JobPhase::Complete)}),
     MainWindowState::Finished},
    {"paused as the job completed", Then(kPaused, {TickOf(JobPhase::Complete)}),
     MainWindowState::Finished},
    {"Waiting, the worker could not be made", Then(kWaiting, {TickOf(JobPhase::ThreadFailed)}),
     MainWindowState::Failed, false},
    {"Downloading, ListFailed", Then(kDownloading, {TickOf(JobPhase::ListFailed)}),
     MainWindowState::Failed, false},
    {"Downloading, CheckFailed", Then(kDownloading, {TickOf(JobPhase::CheckFailed)}),
     MainWindowState::Failed, true},
    {"Downloading, PrepareFailed", Then(kDownloading, {TickOf(JobPhase::PrepareFailed)}),
     MainWindowState::Failed, true},
    {"Downloading, WriteFailed", Then(kDownloading, {TickOf(JobPhase::WriteFailed)}),
     MainWindowState::Failed, true},
    {"Downloading, ThreadFailed", Then(kDownloading, {TickOf(JobPhase::ThreadFailed)}),
     MainWindowState::Failed, false},
    // Once switched, later ticks leave the buttons alone.
    {"Finished, then a failure phase", Then(kFinished, {TickOf(JobPhase::WriteFailed)}),
     MainWindowState::Finished},
    {"Failed, then Complete without continuing", Then(kFailed, {TickOf(JobPhase::Complete)}),
     MainWindowState::Failed, false},
    {"Failed, then working ticks",
     Then(kFailed, {TickOf(JobPhase::Idle), TickOf(JobPhase::Checking)}), MainWindowState::Failed,
     false},
    // Continuing clears the switch, so the next end phase switches again.
    {"Failed, continue, Complete", Then(kFailed, {kContinue, TickOf(JobPhase::Complete)}),
     MainWindowState::Finished},
    {"Failed, continue, failed again", Then(kFailed, {kContinue, TickOf(JobPhase::CheckFailed)}),
     MainWindowState::Failed, true},
    {"Failed, continue, pause", Then(kFailed, {kContinue, kPause}), MainWindowState::Paused},
    {"Paused, continue, pause", Then(kPaused, {kContinue, kPause}), MainWindowState::Paused},
    // 102 moves a started job to the confirmed folder: it begins afresh there.
    {"Waiting, folder moved", Then(kWaiting, {kMoveAccepted}), MainWindowState::Downloading},
    {"Waiting, moved folder refused", Then(kWaiting, {kMoveRefused}), MainWindowState::Waiting},
    {"WriteFailed, folder moved", Then(kWriteFailed, {kMoveAccepted}),
     MainWindowState::Downloading},
    {"WriteFailed, moved folder refused", Then(kWriteFailed, {kMoveRefused}),
     MainWindowState::Failed, true},
    {"WriteFailed, moved, failed again",
     Then(kWriteFailed, {kMoveAccepted, TickOf(JobPhase::PrepareFailed)}), MainWindowState::Failed,
     true},
    {"WriteFailed, continue", Then(kWriteFailed, {kContinue}), MainWindowState::Downloading},
    {"Waiting, continue, pause", Then(kWaiting, {kContinue, kPause}), MainWindowState::Paused},
    {"Ready, a move asked before any start", Then(kReady, {kMoveAccepted}), MainWindowState::Ready},
};

TEST(MainWindowModel, EachTransitionShowsItsStatesRow) {
    for (const TransitionRow& transition : kTransitions) {
        const CMainWindowModel model = Play(transition.events);
        const StateRow& row = RowOf(transition.to);
        const MainWindowView& view = model.View();
        // Adds the row's description to any failure reported below, since all rows share the same
        // checks.
        SCOPED_TRACE(transition.what);
        EXPECT_STREQ(Name(model.State()), Name(transition.to));
        EXPECT_EQ(view.actionButton, row.actionButton);
        // A value in the transition wins over the state's row. For CheckFailed, the true given
        // there replaces the false in the Failed row.
        EXPECT_EQ(view.changeLocationEnabled,
                  transition.changeLocation.value_or(row.changeLocationEnabled));
        EXPECT_EQ(view.closeAllowed, row.closeAllowed);
        EXPECT_EQ(view.jobStarted, row.jobStarted);
        EXPECT_EQ(view.endButtonsShown, row.endButtonsShown);
        // Closing works in every state but Downloading.
        EXPECT_EQ(model.OnClose(), transition.to != MainWindowState::Downloading);
    }
}

TEST(MainWindowModel, NewWindowHasTheInitialFlags) {
    const CMainWindowModel model;
    EXPECT_EQ(model.State(), MainWindowState::New);
    // Compares the whole view at once. The expected flags are written out because kStates has no
    // row for New.
    EXPECT_EQ(model.View(), (MainWindowView{0, true, 1, 0, 0}));
    EXPECT_TRUE(model.OnClose());
}

// A refused folder leaves everything as it was, also the flags the state
// table does not show.
TEST(MainWindowModel, RefusedStartChangesNothing) {
    CMainWindowModel model = Play(kReady);
    // Has to be a copy. View() gives access to the model's own view, so a reference would follow
    // any change and the comparison below would always succeed.
    const MainWindowView before = model.View();
    EXPECT_EQ(model.OnStartDownload(false), before);
    EXPECT_EQ(model.State(), MainWindowState::Ready);
}

// Each event answers the view it leads to, which the window applies.
TEST(MainWindowModel, EventsAnswerTheNewView) {
    // One model goes through all the steps, so their order matters: each expected button depends
    // on the calls before it.
    CMainWindowModel model;
    EXPECT_EQ(model.OnInit(false).actionButton, 103u);
    EXPECT_EQ(model.OnStartDownload(true).actionButton, 107u);
    EXPECT_EQ(model.OnPhaseSeen(JobPhase::Downloading).actionButton, 107u);
    EXPECT_EQ(model.OnPause().actionButton, 108u);
    EXPECT_EQ(model.OnContinue().actionButton, 107u);
    EXPECT_EQ(model.OnPhaseSeen(JobPhase::Complete).actionButton, 109u);
    // Compares addresses, not contents: the handler returns the model's own view. A caller that
    // keeps the reference sees later changes, and must not use it after the model is gone.
    EXPECT_EQ(&model.OnPhaseSeen(JobPhase::Complete), &model.View());
}

// Asks the static mapping directly, with no model or state involved. 0 means that the phase does
// not end the job, so the working phases and unknown codes give 0. That agrees with the transition
// row where ticks of 10 and 0xFFFFFFFF leave the window in Downloading.
TEST(MainWindowModel, EndButtonOfEachPhase) {
    const std::pair<uint32_t, uint32_t> rows[] = {
        {JobPhase::Idle, 0},
        {JobPhase::LoadingList, 0},
        {JobPhase::Checking, 0},
        {JobPhase::Downloading, 0},
        {JobPhase::Complete, 109},
        {JobPhase::ListFailed, 108},
        {JobPhase::CheckFailed, 108},
        {JobPhase::PrepareFailed, 108},
        {JobPhase::WriteFailed, 108},
        {JobPhase::ThreadFailed, 108},
        {10, 0},
        {0xFFFFFFFF, 0},
    };
    for (const auto& [phase, button] : rows) {
        EXPECT_EQ(CMainWindowModel::EndButtonFor(phase), button) << "phase " << phase;
    }
}

} // namespace
