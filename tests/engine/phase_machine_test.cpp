// The job's phase machine: its table, EnterPhase's rule for the figures, and
// the changes a whole run makes as the trace hook sees them.

#include "download_test_support.h"
#include "manifest.h"
#include "manifest_builder.h"
#include "phase_machine.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace JobPhase;

// Writes one change as cause, "from>to" and, when the machine said no, " refused": a step from
// Idle to Checking gives "step 0>2 refused". The trace tests compare these strings whole, so a new
// format or a renumbered phase means editing their expected lists too.
std::string Text(const PhaseChange& change) {
    return std::string(PhaseCauseName(change.cause)) + " " + std::to_string(change.from) + ">" +
           std::to_string(change.to) + (change.allowed ? "" : " refused");
}

// Pure lookups with no job behind them. The resume phase is an input as well as a result: Resume
// from CheckFailed with resumePhase Checking may enter Checking but not Downloading.
TEST(PhaseTableTest, AllowsExactlyTheListedChanges) {
    struct Row {
        PhaseCause cause;
        uint32_t from;
        uint32_t to;
        uint32_t resumePhase; // before the change
        bool allowed;
        uint32_t resumeAfter; // kResumeKept: unchanged
    };
    // Entering a working phase by a step moves the resume phase along with it, while an end or
    // failure phase answers kResumeKept. That is how a job in CheckFailed still knows to go back
    // to Checking. The origin 42 stands for a code that is no phase, which Start and Resume accept
    // because they don't depend on where the job was.
    const Row rows[] = {
        // Start, with no worker alive, from whatever the last job left.
        {PhaseCause::Start, Idle, Idle, Idle, true, Idle},
        {PhaseCause::Start, Complete, Idle, Downloading, true, Idle},
        {PhaseCause::Start, 42, Idle, Checking, true, Idle},
        {PhaseCause::Start, Idle, ThreadFailed, Idle, true, Idle},
        {PhaseCause::Start, Idle, LoadingList, Idle, false, kResumeKept},
        {PhaseCause::Start, Idle, Complete, Idle, false, kResumeKept},
        // The list step.
        {PhaseCause::Step, Idle, LoadingList, Idle, true, LoadingList},
        {PhaseCause::Step, LoadingList, LoadingList, LoadingList, true, LoadingList},
        {PhaseCause::Step, LoadingList, Checking, LoadingList, true, Checking},
        {PhaseCause::Step, LoadingList, ListFailed, LoadingList, true, kResumeKept},
        {PhaseCause::Step, Idle, Checking, Idle, false, kResumeKept},
        {PhaseCause::Step, Idle, ListFailed, Idle, false, kResumeKept},
        {PhaseCause::Step, ListFailed, LoadingList, LoadingList, false, kResumeKept},
        {PhaseCause::Step, Checking, LoadingList, Checking, false, kResumeKept},
        // The check step.
        {PhaseCause::Step, Checking, Downloading, Checking, true, Downloading},
        {PhaseCause::Step, Checking, CheckFailed, Checking, true, kResumeKept},
        {PhaseCause::Step, LoadingList, Downloading, LoadingList, false, kResumeKept},
        {PhaseCause::Step, Checking, Complete, Checking, false, kResumeKept},
        {PhaseCause::Step, Checking, WriteFailed, Checking, false, kResumeKept},
        {PhaseCause::Step, CheckFailed, Downloading, Checking, false, kResumeKept},
        // The download step.
        {PhaseCause::Step, Downloading, Complete, Downloading, true, kResumeKept},
        {PhaseCause::Step, Downloading, PrepareFailed, Downloading, true, kResumeKept},
        {PhaseCause::Step, Downloading, WriteFailed, Downloading, true, kResumeKept},
        {PhaseCause::Step, Downloading, CheckFailed, Downloading, false, kResumeKept},
        {PhaseCause::Step, Downloading, Checking, Downloading, false, kResumeKept},
        {PhaseCause::Step, Complete, Downloading, Downloading, false, kResumeKept},
        {PhaseCause::Step, WriteFailed, Complete, Downloading, false, kResumeKept},
        // No step starts a job or makes a thread fail.
        {PhaseCause::Step, Idle, Idle, Idle, false, kResumeKept},
        {PhaseCause::Step, Downloading, ThreadFailed, Downloading, false, kResumeKept},
        // Resume goes back to resumePhase from anywhere, and nowhere else.
        {PhaseCause::Resume, ListFailed, LoadingList, LoadingList, true, kResumeKept},
        {PhaseCause::Resume, Checking, Checking, Checking, true, kResumeKept},
        {PhaseCause::Resume, CheckFailed, Checking, Checking, true, kResumeKept},
        {PhaseCause::Resume, Complete, Downloading, Downloading, true, kResumeKept},
        {PhaseCause::Resume, 42, Downloading, Downloading, true, kResumeKept},
        {PhaseCause::Resume, Idle, Idle, Idle, true, kResumeKept},
        {PhaseCause::Resume, CheckFailed, Downloading, Checking, false, kResumeKept},
        {PhaseCause::Resume, ListFailed, Checking, LoadingList, false, kResumeKept},
        // The check alone, on a job that never started.
        {PhaseCause::CheckOnly, Idle, Checking, Idle, true, Checking},
        {PhaseCause::CheckOnly, Downloading, Checking, Downloading, false, kResumeKept},
        {PhaseCause::CheckOnly, Idle, Downloading, Idle, false, kResumeKept},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(PhaseCauseName(row.cause)) + " " + std::to_string(row.from) + ">" +
                     std::to_string(row.to) + " resuming " + std::to_string(row.resumePhase));
        const PhaseRule rule = LookUpPhaseChange(row.cause, row.from, row.to, row.resumePhase);
        EXPECT_EQ(rule.allowed, row.allowed);
        // Only an allowed change has a meaningful resume phase, so the kResumeKept in the refused
        // rows is filler and is not compared.
        if (row.allowed) {
            EXPECT_EQ(rule.resumePhase, row.resumeAfter);
        }
    }
}

// Over every pair of codes (and one code outside 0-9), a step may make only
// the nine changes of the list, check and download steps.
TEST(PhaseTableTest, StepsMakeNoOtherChange) {
    // LoadingList to itself has to be here: Resume after a failed list puts the phase back to
    // LoadingList, and the list step then enters it again, seen below as "resume 5>1" followed by
    // "step 1>1".
    const std::set<std::pair<uint32_t, uint32_t>> allowed = {
        {Idle, LoadingList},       {LoadingList, LoadingList},   {LoadingList, Checking},
        {LoadingList, ListFailed}, {Checking, Downloading},      {Checking, CheckFailed},
        {Downloading, Complete},   {Downloading, PrepareFailed}, {Downloading, WriteFailed},
    };
    std::vector<uint32_t> codes;
    // Codes 0 to 10 and 42 make 12, so the loops below try 12 * 12 pairs under 4 resume phases,
    // 576 lookups.
    for (uint32_t code = 0; code <= 10; ++code) {
        codes.push_back(code);
    }
    codes.push_back(42);
    for (uint32_t from : codes) {
        for (uint32_t to : codes) {
            // The expected answer ignores this value: a step must be judged by its two phases
            // alone, whatever the job would resume to.
            for (uint32_t resume : {Idle, LoadingList, Checking, Downloading}) {
                EXPECT_EQ(LookUpPhaseChange(PhaseCause::Step, from, to, resume).allowed,
                          allowed.count({from, to}) == 1)
                    << from << ">" << to << " resuming " << resume;
            }
        }
    }
}

// Drives EnterPhase and EnterResumePhase directly on a job that these tests never start, so each
// change happens inside the call and its effect on every figure can be read straight after.
class EnterPhaseTest : public ::testing::Test {
protected:
    EnterPhaseTest() {
        JobOptions options;
        // The job is given a pointer to the clock and a hook that writes to changes. Both members
        // are declared before job, so they are destroyed after it.
        options.clock = &clock;
        options.trace = [this](const PhaseChange& change) { changes.push_back(Text(change)); };
        job = std::make_unique<CFilesDownload>(std::move(options));
    }

    // Sets the fields behind the machine's back, so a test can begin in any phase without a legal
    // path to it. The figures are nonzero and all different, which makes a cleared or mixed-up
    // field show. The lock is released on return, before the test calls EnterPhase.
    void Put(uint32_t phase, uint32_t resumePhase) {
        std::lock_guard guard(job->lock);
        job->phase = phase;
        job->resumePhase = resumePhase;
        job->confirmedBytes = 1000;
        job->inFlightBytes = 300;
        job->totalBytes = 5000;
        job->bytesPerSecond = 77;
        job->windowStartTick = 5;
        job->windowBytes = 40;
    }

    // Far from the window start of 5 that Put stores, so a restarted window can't be mistaken for
    // an untouched one.
    CFakeClock clock{9000};
    std::vector<std::string> changes; // the test's own thread makes every change
    std::unique_ptr<CFilesDownload> job;
};

// Entering an end or failure phase clears the bytes in flight and nothing
// else; the working phases keep them; the rate is never touched by a step.
TEST_F(EnterPhaseTest, EndAndFailurePhasesClearTheBytesInFlight) {
    struct Row {
        uint32_t from;
        uint32_t to;
        uint64_t inFlight; // after the change
    };
    const Row rows[] = {
        {Idle, LoadingList, 300},        {LoadingList, Checking, 300},
        {Checking, Downloading, 300},    {LoadingList, ListFailed, 0},
        {Checking, CheckFailed, 0},      {Downloading, Complete, 0},
        {Downloading, PrepareFailed, 0}, {Downloading, WriteFailed, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + ">" + std::to_string(row.to));
        // Puts the 300 bytes in flight back for each row; without it, rows after the first failure
        // phase would start from 0 and prove nothing.
        Put(row.from, row.from);
        ASSERT_TRUE(EnterPhase(*job, row.to));
        // Taken only once EnterPhase has returned, and released at the end of each pass, before
        // the next Put locks again.
        std::lock_guard guard(job->lock);
        EXPECT_EQ(job->phase, row.to);
        EXPECT_EQ(job->inFlightBytes, row.inFlight);
        EXPECT_EQ(job->confirmedBytes, 1000u);
        EXPECT_EQ(job->totalBytes, 5000u);
        EXPECT_EQ(job->bytesPerSecond, 77u);
        EXPECT_EQ(job->windowStartTick, 5u);
        EXPECT_EQ(job->windowBytes, 40u);
    }
}

TEST_F(EnterPhaseTest, ResumeStartsANewRateWindowAndKeepsTheBytes) {
    // A failure phase with 300 bytes in flight is artificial, since entering WriteFailed clears
    // them. It is set up here to show that Resume itself leaves the figure alone.
    Put(WriteFailed, Downloading);
    ASSERT_TRUE(EnterResumePhase(*job));
    std::lock_guard guard(job->lock);
    EXPECT_EQ(job->phase, Downloading);
    EXPECT_EQ(job->resumePhase, Downloading);
    // The window now starts at the fake clock's 9000 instead of 5 and its 40 bytes are dropped, so
    // time spent stopped doesn't count towards the next rate. The last rate, 77, stays until
    // something else replaces it.
    EXPECT_EQ(job->windowStartTick, 9000u);
    EXPECT_EQ(job->windowBytes, 0u);
    EXPECT_EQ(job->bytesPerSecond, 77u);
    EXPECT_EQ(job->inFlightBytes, 300u);
    EXPECT_EQ(job->confirmedBytes, 1000u);
}

// A refused change leaves every field as it was and is traced as refused.
TEST_F(EnterPhaseTest, ARefusedChangeChangesNothingAndIsTraced) {
    struct Row {
        uint32_t from;
        uint32_t resumePhase;
        uint32_t to;
        PhaseCause cause;
    };
    // Three refused steps, then a check alone on a job that is already downloading, then a Start
    // that aims at Complete.
    const Row rows[] = {
        {Idle, Idle, Checking, PhaseCause::Step},
        {ListFailed, LoadingList, Checking, PhaseCause::Step},
        {Downloading, Downloading, CheckFailed, PhaseCause::Step},
        {Downloading, Downloading, Checking, PhaseCause::CheckOnly},
        {Checking, Checking, Complete, PhaseCause::Start},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + ">" + std::to_string(row.to));
        Put(row.from, row.resumePhase);
        // Drops what earlier rows traced, so the comparison below also proves that the refusal was
        // reported exactly once.
        changes.clear();
        EXPECT_FALSE(EnterPhase(*job, row.to, row.cause));
        EXPECT_EQ(changes, (std::vector<std::string>{std::string(PhaseCauseName(row.cause)) + " " +
                                                     std::to_string(row.from) + ">" +
                                                     std::to_string(row.to) + " refused"}));
        std::lock_guard guard(job->lock);
        EXPECT_EQ(job->phase, row.from);
        EXPECT_EQ(job->resumePhase, row.resumePhase);
        // Telling for the rows that aim at CheckFailed and Complete: an allowed entry there would
        // have set this to 0.
        EXPECT_EQ(job->inFlightBytes, 300u);
    }
}

// A client of two files served on 127.0.0.1, a job whose file layer can be
// made to fail, and every change of phase the job makes.
class PhaseTraceTest : public ::testing::Test {
protected:
    // By the time this body runs, the members are built, including the honest manifest with the
    // server's address in it. The manifest, handler and fault hooks are set before MakeJob, so the
    // first job finds them in place.
    PhaseTraceTest() {
        server.ServeFile("/client/a.bin", files[0].Content());
        server.ServeFile("/client/data/b.bin", files[1].Content());
        SetManifest(honest);
        server.Server().Get("/manifest.txt",
                            [this](const httplib::Request&, httplib::Response& response) {
                                // The handler answers on the server's side while the test may be
                                // swapping the text. Reading it afresh for each request lets a
                                // test mend the manifest between a failure and the Resume.
                                std::lock_guard guard(manifestLock);
                                response.set_content(manifest, "text/plain");
                            });
        // Only opens with mode "rb" fail, so other modes still work while failReads is set.
        layer.failOpen = [this](const std::string& mode) { return failReads && mode == "rb"; };
        // Appending writes are let through; only the others fail.
        layer.failWrite = [this](bool appending, size_t) { return failWrites && !appending; };
        // The load() is needed: the lambda would otherwise return the atomic itself, which can't
        // be copied.
        layer.failTruncate = [this] { return failTruncates.load(); };
        MakeJob();
    }

    // Stops the job while all the members its worker and hooks use are still alive.
    ~PhaseTraceTest() override { job->Shutdown(); }

    // A new job, its changes recorded from the first.
    void MakeJob() {
        // There is no job yet on the constructor's call. Later, the old one must be shut down
        // before the list is cleared, or a late change of its own could land among the new job's.
        if (job) {
            job->Shutdown();
        }
        {
            std::lock_guard guard(changesLock);
            changes.clear();
        }
        JobOptions options = TestJobOptions(clock, server.Url("/manifest.txt"));
        options.fileLayer = &layer;
        options.trace = [this](const PhaseChange& change) {
            // The worker reports its changes from its own thread while the test reads them, hence
            // the lock.
            std::lock_guard guard(changesLock);
            changes.push_back(Text(change));
        };
        job = std::make_unique<CFilesDownload>(std::move(options));
    }

    void SetManifest(std::string text) {
        std::lock_guard guard(manifestLock);
        manifest = std::move(text);
    }

    // The changes once there are count of them: the hook is told after the
    // phase can already be seen.
    std::vector<std::string> Changes(size_t count) {
        // The predicate locks for each look and lets go in between, so the hook can add to the
        // list. If the wait runs out, the shorter list is returned and the caller's comparison
        // shows what is missing. Changes beyond count are returned too, so an extra one already
        // recorded also fails the test.
        WaitFor([&] {
            std::lock_guard guard(changesLock);
            return changes.size() >= count;
        });
        std::lock_guard guard(changesLock);
        return changes;
    }

    uint64_t InFlight() {
        std::lock_guard guard(job->lock);
        return job->inFlightBytes;
    }

    uint32_t RunToEnd() { return RunUntilEnd(*job, save).phase; }

    uint32_t ResumeToEnd() {
        // Resume puts the working phase back before it returns.
        job->Resume();
        // Waiting for any end phase works only because the old one has already been replaced;
        // otherwise the failure just resumed from would match at once.
        return WaitForPhase(*job, {Complete, ListFailed, CheckFailed, PrepareFailed, WriteFailed})
            .phase;
    }

    void ExpectClientInPlace() {
        for (const TestFile& file : files) {
            EXPECT_EQ(ReadBytes(ClientPath(save, file.name)), file.Content()) << file.name;
        }
    }

    // Two files of two pieces each: 6000 and 2500 bytes, 8500 in all.
    const std::vector<TestFile> files = {
        {"\\a.bin", {PatternBytes(3000, 1), PatternBytes(3000, 2)}},
        {"\\data\\b.bin", {PatternBytes(2000, 3), PatternBytes(500, 4)}},
    };
    CTempDir temp;
    fs::path save = temp.Path() / "save";
    std::mutex manifestLock;
    std::string manifest;
    // Declared after what its handlers use, before the job.
    CTestHttpServer server;
    // Needs both files and the server's address, so it must stay declared after them.
    const std::string honest = BuildManifest(server.Url("/client"), files);
    // The three switches are flipped by the test and read by the job's worker, so they are atomic.
    std::atomic<bool> failReads{false};
    std::atomic<bool> failWrites{false};
    std::atomic<bool> failTruncates{false};
    CRecordingFileLayer layer;
    CFakeClock clock{1000};
    std::mutex changesLock;
    std::vector<std::string> changes;
    // Last, so that it is destroyed first, before the hooks, layer and clock it points to.
    std::unique_ptr<CFilesDownload> job;
};

TEST_F(PhaseTraceTest, AWholeRunGoesThroughEveryWorkingPhaseInOrder) {
    ASSERT_EQ(RunToEnd(), Complete);
    ExpectClientInPlace();
    // Start leaves the job Idle with Idle as its resume phase, so the Resume that sets it going is
    // also 0>0. The worker then makes each further change as a step.
    const std::vector<std::string> run = {"start 0>0", "resume 0>0", "step 0>1",
                                          "step 1>2",  "step 2>3",   "step 3>4"};
    EXPECT_EQ(Changes(run.size()), run);
    // Resume after Complete downloads an empty list and completes again.
    EXPECT_EQ(ResumeToEnd(), Complete);
    // The trace is never cleared between the two runs, so the second is expected as the first six
    // changes plus two. Complete kept Downloading as the resume phase, hence 4>3 with no new list
    // or check.
    std::vector<std::string> again = run;
    again.insert(again.end(), {"resume 4>3", "step 3>4"});
    EXPECT_EQ(Changes(again.size()), again);
}

// Each failure: the change into its phase, the bytes in flight cleared at
// once although the worker still runs, and Resume back to the start of the
// phase last entered, which then ends the run.
TEST_F(PhaseTraceTest, EachFailureIsEnteredFromItsStepAndResumedFromItsResumePhase) {
    struct Row {
        const char* name;
        std::function<void()> fault;
        std::function<void()> mend;
        uint32_t failure;
        std::vector<std::string> expected;
    };
    // The lambdas capture by reference and read save when they are called, not here, so each fault
    // lands in its own row's folder.
    const std::vector<Row> rows = {
        {"rejected manifest",
         [&] { SetManifest(honest.substr(0, honest.size() - 3)); },
         [&] { SetManifest(honest); },
         ListFailed,
         {"start 0>0", "resume 0>0", "step 0>1", "step 1>5", "resume 5>1", "step 1>1", "step 1>2",
          "step 2>3", "step 3>4"}},
        {"unreadable local file",
         [&] {
             // The check needs a local file to open before a refused read can make it fail.
             WriteBytes(ClientPath(save, files[1].name), "old");
             failReads = true;
         },
         [&] { failReads = false; },
         CheckFailed,
         {"start 0>0", "resume 0>0", "step 0>1", "step 1>2", "step 2>6", "resume 6>2", "step 2>3",
          "step 3>4"}},
        {"a file that cannot be cut",
         [&] {
             // Four bytes longer than the manifest says, 6004 against 6000, so the file has to be
             // cut before its download can finish.
             WriteBytes(ClientPath(save, files[0].name), files[0].Content() + "tail");
             failTruncates = true;
         },
         [&] { failTruncates = false; },
         PrepareFailed,
         {"start 0>0", "resume 0>0", "step 0>1", "step 1>2", "step 2>3", "step 3>7", "resume 7>3",
          "step 3>4"}},
        {"a write that fails",
         [&] { failWrites = true; },
         [&] { failWrites = false; },
         WriteFailed,
         {"start 0>0", "resume 0>0", "step 0>1", "step 1>2", "step 2>3", "step 3>8", "resume 8>3",
          "step 3>4"}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // A folder of its own for each row: the one before ends with a complete client, which
        // would leave the next nothing to download and no write to fail. It must be set before
        // fault() runs.
        save = temp.Path() / ("save" + std::to_string(i));
        MakeJob();
        row.fault();
        ASSERT_EQ(RunToEnd(), row.failure);
        EXPECT_EQ(InFlight(), 0u) << "bytes left in flight in a failure phase";
        // The cause is removed before resuming, so the second attempt can reach Complete from the
        // resume phase.
        row.mend();
        EXPECT_EQ(ResumeToEnd(), Complete);
        ExpectClientInPlace();
        EXPECT_EQ(Changes(row.expected.size()), row.expected);
    }
}

// The check alone runs on the caller's thread through the same machine and
// leaves the list a download would start from.
TEST_F(PhaseTraceTest, CheckOnlyEntersTheCheckAndEndsLikeTheWorkersCheck) {
    struct Row {
        const char* name;
        bool unreadable;
        uint32_t phase;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"one file intact, one short", false, Downloading, {"check-only 0>2", "step 2>3"}},
        {"the short one unreadable", true, CheckFailed, {"check-only 0>2", "step 2>6"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A job that was never started is still Idle, the phase from which a check alone is
        // allowed, so its trace opens with "check-only 0>2".
        MakeJob();
        WriteBytes(ClientPath(save, files[0].name), files[0].Content());
        // Only the first piece, 2000 of 2500 bytes, so exactly one piece of this file is left to
        // fetch.
        WriteBytes(ClientPath(save, files[1].name), files[1].pieces[0]);
        failReads = row.unreadable;
        std::vector<char> text(honest.begin(), honest.end());
        text.push_back('\0');
        // The check alone skips the list step, so the test fills in the base address and file list
        // that step would have supplied.
        ASSERT_EQ(ParseManifest(text, job->baseUrl, job->files), 0);
        job->CheckOnly(Utf8ToUtf16(save.string()));
        // CheckOnly has done its work on this thread by the time it returns, so the switch can be
        // turned off straight away.
        failReads = false;
        const ProgressSnapshot progress = job->GetProgress();
        EXPECT_EQ(progress.phase, row.phase);
        // The total is known in both rows, even when the check fails part of the way.
        EXPECT_EQ(progress.totalBytes, 6000u + 2500u);
        EXPECT_FALSE(job->running.load());
        EXPECT_EQ(Changes(row.expected.size()), row.expected);
        // Only a finished check leaves a list worth testing: 8000 of 8500 bytes are in place, and
        // the missing 500 are the single piece listed for b.bin. The intact file is not listed at
        // all.
        if (!row.unreadable) {
            EXPECT_EQ(progress.doneBytes, 6000u + 2000u);
            ASSERT_EQ(job->downloads.size(), 1u);
            EXPECT_EQ(job->downloads[0].name, u"\\data\\b.bin");
            EXPECT_EQ(job->downloads[0].pieces.size(), 1u);
        }
    }
}

} // namespace
