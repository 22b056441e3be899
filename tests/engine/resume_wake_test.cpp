// Resume and Shutdown end the worker's idle wait at once: a clock whose waits
// last (in real time) until they are woken stands for a long wait, and the
// job must not need the wait to run out.

#include "download_test_support.h"
#include "fake_clock.h"
#include "job_wake.h"
#include "manifest_builder.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;

// The fake clock, except that while held every wait blocks until woken (or a
// minute passes) and moves no tick.
class CHeldClock : public CFakeClock {
public:
    void Wait(uint32_t milliseconds, CJobWake& wake) override {
        if (!held.load()) {
            CFakeClock::Wait(milliseconds, wake);
            return;
        }
        ++waiting;
        wake.WaitFor(60s);
        --waiting;
    }

    std::atomic<bool> held{true};
    std::atomic<int> waiting{0};
};

class ResumeWakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Server().Get("/m.txt", [this](const httplib::Request&, httplib::Response& response) {
            uint32_t none = kNoTick;
            tickAtRequest.compare_exchange_strong(none, clock.tick.load());
            AnswerRaw(response, 404, "<html>not a list</html>");
        });
    }

    static constexpr uint32_t kNoTick = UINT32_MAX;

    CHeldClock clock;
    // The tick when the first request came.
    std::atomic<uint32_t> tickAtRequest{kNoTick};
    CTestHttpServer server;
    CTempDir save;
};

TEST_F(ResumeWakeTest, ResumeEndsTheIdleWaitBeforeItRunsOut) {
    clock.Set(20000);
    CFilesDownload job(TestJobOptions(clock, server.Url("/m.txt")));
    job.Start(Utf8ToUtf16(save.String()), nullptr);
    // Started, not resumed: the worker waits.
    ASSERT_TRUE(WaitFor([&] { return clock.waiting.load() == 1; }));
    EXPECT_EQ(server.RequestCount(), 0u);

    job.Resume();
    // The server counts a request before its handler runs: wait for the handler.
    ASSERT_TRUE(WaitFor([&] { return tickAtRequest.load() != kNoTick; }))
        << "Resume left the worker in its wait";
    // The wait ended without its time passing on the job's clock.
    EXPECT_EQ(tickAtRequest.load(), 20000u);
    EXPECT_EQ(WaitForPhase(job, {JobPhase::ListFailed}).phase, JobPhase::ListFailed);

    // In a failure phase the running worker waits too; Resume goes back to the
    // list at once.
    ASSERT_TRUE(WaitFor([&] { return clock.waiting.load() == 1; }));
    const size_t before = server.RequestCount();
    job.Resume();
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount() > before; }))
        << "Resume left the worker in its failure wait";
    EXPECT_EQ(clock.tick.load(), 20000u);

    std::future<void> shutdown = std::async(std::launch::async, [&] { job.Shutdown(); });
    ASSERT_EQ(shutdown.wait_for(20s), std::future_status::ready)
        << "Shutdown left the worker in its wait";
}

TEST_F(ResumeWakeTest, ShutdownEndsTheIdleWaitOfAJobNeverResumed) {
    CFilesDownload job(TestJobOptions(clock, server.Url("/m.txt")));
    job.Start(Utf8ToUtf16(save.String()), nullptr);
    ASSERT_TRUE(WaitFor([&] { return clock.waiting.load() == 1; }));
    std::future<void> shutdown = std::async(std::launch::async, [&] { job.Shutdown(); });
    ASSERT_EQ(shutdown.wait_for(20s), std::future_status::ready)
        << "Shutdown left the worker in its wait";
    EXPECT_FALSE(job.workerAlive.load());
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Without a wake-up the clock's own wait is a plain sleep, so that a clock
// that fakes Sleep needs nothing more; a signal given before the wait ends it
// at once, and only one wait.
TEST(JobClockWait, ASignalGivenBeforeEndsOneWaitWithoutSleeping) {
    CFakeClock clock{100};
    CJobWake wake;
    clock.Wait(1000, wake);
    EXPECT_EQ(clock.tick.load(), 1100u);
    wake.Signal();
    clock.Wait(1000, wake);
    EXPECT_EQ(clock.tick.load(), 1100u);
    clock.Wait(1000, wake);
    EXPECT_EQ(clock.tick.load(), 2100u);
}

TEST(JobClockWait, TheSystemClockWaitEndsAtTheSignal) {
    CJobWake wake;
    std::future<void> waited =
        std::async(std::launch::async, [&] { SystemClock().Wait(10 * 60 * 1000, wake); });
    wake.Signal();
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(wake.Take()) << "the wait took the signal";
}

} // namespace
