// A job that runs out of memory outside a transfer ends in a failure phase
// instead of ending the process. Each case runs in a child process whose
// address space is capped once a text too large to be copied again is in
// memory.

#include "download_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// 320 MiB of UTF-16: neither a copy of it nor its UTF-8 form fits in the
// headroom, which is still enough for threads and small allocations.
constexpr size_t kHugeText = 160u << 20;
constexpr size_t kHeadroom = 128u << 20;

// Polls for up to 30 s without allocating anything.
bool WaitForPhaseQuietly(CFilesDownload& job, uint32_t phase) {
    for (int i = 0; i < 30000; ++i) {
        if (job.GetProgress().phase == phase) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Starts a job on a folder whose text cannot be copied: it must end in
// ThreadFailed, its two changes traced as the Start's.
bool StartFailsForWantOfMemory() {
    CFakeClock clock;
    // The changes, kept without allocating once the cap is set.
    std::array<PhaseChange, 4> changes{};
    std::atomic<size_t> count{0};
    JobOptions options = TestJobOptions(clock);
    options.trace = [&](const PhaseChange& change) {
        const size_t index = count++;
        if (index < changes.size()) {
            changes[index] = change;
        }
    };
    CFilesDownload job(std::move(options));
    const std::u16string folder(kHugeText, u'a');
    CapAddressSpace(kHeadroom);
    job.Start(folder, nullptr);
    auto is = [&](size_t index, uint32_t from, uint32_t to) {
        return changes[index].from == from && changes[index].to == to &&
               changes[index].cause == PhaseCause::Start && changes[index].allowed;
    };
    return job.GetProgress().phase == JobPhase::ThreadFailed && !job.workerAlive.load() &&
           count == 2 && is(0, JobPhase::Idle, JobPhase::Idle) &&
           is(1, JobPhase::Idle, JobPhase::ThreadFailed);
}

TEST(MemoryFaults, StartWithoutMemoryForTheFolderReportsThreadFailed) {
#ifdef KORVATH_SANITIZED
    GTEST_SKIP() << "an address-space cap does not work under a sanitizer";
#endif
    EXPECT_EXIT({ std::_Exit(StartFailsForWantOfMemory() ? 0 : 1); }, ::testing::ExitedWithCode(0),
                "");
}

TEST(MemoryFaults, AStepWithoutMemoryForANameEndsInItsFailurePhase) {
#ifdef KORVATH_SANITIZED
    GTEST_SKIP() << "an address-space cap does not work under a sanitizer";
#endif
    struct Row {
        const char* step;
        uint32_t phase;
        uint32_t failure;
    };
    const Row rows[] = {
        // The name is converted for the diagnostic line.
        {"check", JobPhase::Checking, JobPhase::CheckFailed},
        // The name is turned into the local path and the URL.
        {"download", JobPhase::Downloading, JobPhase::WriteFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        EXPECT_EXIT(
            {
                CFakeClock clock;
                CFilesDownload job(TestJobOptions(clock));
                job.Start(u"/korvath-no-such-folder", nullptr);
                std::u16string name(kHugeText, u'a');
                name[0] = u'\\';
                // The worker idles until Resume and touches neither list before it.
                if (row.phase == JobPhase::Checking) {
                    FileRecord file;
                    file.name = std::move(name);
                    job.files.push_back(std::move(file));
                } else {
                    DownloadEntry entry;
                    entry.name = std::move(name);
                    entry.targetSize = 1;
                    entry.pieces.push_back({0, 0, u"X"});
                    job.downloads.push_back(std::move(entry));
                }
                {
                    std::lock_guard guard(job.lock);
                    job.resumePhase = row.phase;
                }
                CapAddressSpace(kHeadroom);
                job.Resume();
                const bool ok = WaitForPhaseQuietly(job, row.failure) && job.workerAlive.load();
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
