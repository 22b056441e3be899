// The single-instance lock and the activation socket under load, with real
// processes on the offscreen platform: many starts at once, and peers that
// flood the socket or never close. By default the first instance is the
// small window program built on the program's own start-up and shutdown;
// KORVATH_LOAD_DOWNLOADER=1 runs the downloader itself (the full-size figures).

#include "downloader_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool WithDownloader() {
    const char* value = std::getenv("KORVATH_LOAD_DOWNLOADER");
    return value && std::strcmp(value, "1") == 0;
}

const char* FirstName() {
    return WithDownloader() ? "korvath-downloader" : "the small window program";
}

std::unique_ptr<CChildProcess> StartProgram(CDownloaderRun& run) {
    if (WithDownloader()) {
        return run.Start();
    }
    // A mode it does not know: the window stays open until it is killed.
    return run.Start({{"KORVATH_TEST_WINDOW", "stay"}},
                     CDownloaderRun::TestProgram("exit_code_window"));
}

int OpenDescriptors(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         it != fs::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

std::unique_ptr<CChildProcess> StartPeer(CDownloaderRun& run, const std::string& mode,
                                         const std::string& count) {
    static int peers = 0;
    return std::make_unique<CChildProcess>(
        std::vector<std::string>{CDownloaderRun::TestProgram("activation_load_peer"), mode,
                                 run.Folder(), count},
        run.Environment(), run.Scratch() + "/peer-" + std::to_string(++peers) + ".log");
}

// count starts at once; each must end with -1 at once. The time until the last ended.
Clock::duration StartSecondsAtOnce(CDownloaderRun& run, int count) {
    const Clock::time_point began = Clock::now();
    std::vector<std::unique_ptr<CChildProcess>> seconds;
    for (int i = 0; i < count; ++i) {
        seconds.push_back(StartProgram(run));
    }
    for (auto& second : seconds) {
        EXPECT_EQ(second->Wait(20s), kSecondInstanceExit) << second->Output();
    }
    return Clock::now() - began;
}

// "sent N" from the flooding peer's output: N.
std::string SentBytes(const std::string& output) {
    const size_t at = output.find("sent ");
    return at == std::string::npos ? "?" : output.substr(at + 5, output.find('\n', at) - at - 5);
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A shown first instance, to be loaded.
class LoadedFirstInstance : public testing::Test {
protected:
    void SetUp() override {
        first = StartProgram(run);
        ASSERT_TRUE(first->WaitForLine(kShown)) << first->Output();
        activations = first->CountLines(kBroughtToFront);
    }

    // The first instance got exactly more activations since the last call.
    void ExpectActivations(int more) {
        activations += more;
        EXPECT_TRUE(first->WaitForLine(kBroughtToFront, activations)) << first->Output();
        std::this_thread::sleep_for(kSettle);
        EXPECT_EQ(first->CountLines(kBroughtToFront), activations);
    }

    CDownloaderRun run;
    std::unique_ptr<CChildProcess> first;
    int activations = 0;
};

} // namespace

TEST(SingleInstanceLoadTest, FiftyStartsAtOnceLeaveOneFirstInstanceEachRound) {
    constexpr int kRounds = 5;
    constexpr int kStarts = 50;
    constexpr int kLater = 10;
    // One folder for every round: each round finds the lock file and the
    // stale socket of the first instance killed in the round before.
    CDownloaderRun run;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Clock::time_point began = Clock::now();
        std::vector<std::unique_ptr<CChildProcess>> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.push_back(StartProgram(run));
        }
        std::vector<bool> ended(kStarts, false);
        int endedCount = 0;
        Clock::duration lastEnd{};
        while (endedCount < kStarts - 1 && Clock::now() - began < 30s) {
            for (int i = 0; i < kStarts; ++i) {
                if (!ended[i] && !starts[i]->Running()) {
                    ended[i] = true;
                    ++endedCount;
                    lastEnd = Clock::now() - began;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(endedCount, kStarts - 1);
        std::this_thread::sleep_for(kSettle);
        int survivor = -1;
        for (int i = 0; i < kStarts; ++i) {
            if (starts[i]->Running()) {
                EXPECT_EQ(survivor, -1) << "a second first instance";
                survivor = i;
            } else {
                EXPECT_EQ(starts[i]->Wait(0ms), kSecondInstanceExit) << starts[i]->Output();
            }
        }
        ASSERT_NE(survivor, -1);
        CChildProcess& first = *starts[survivor];
        ASSERT_TRUE(first.WaitForLine(kShown)) << first.Output();
        // Calls of the burst that came while it started reach its window once
        // each at most (those before its socket was bound were refused); every
        // call after the window is up reaches it exactly once.
        const int early = first.CountLines(kBroughtToFront);
        EXPECT_LE(early, kStarts - 1);
        const Clock::duration later = StartSecondsAtOnce(run, kLater);
        EXPECT_TRUE(first.WaitForLine(kBroughtToFront, early + kLater)) << first.Output();
        std::this_thread::sleep_for(kSettle);
        EXPECT_EQ(first.CountLines(kBroughtToFront), early + kLater);
        std::printf("| %s | round %d: %d starts at once | 1 first instance, %d ended with -1 "
                    "in %.2f s | %d of %d later starts at once activated it (and %d calls of "
                    "the burst) | the later starts ended in %.2f s |\n",
                    FirstName(), round, kStarts, endedCount, Seconds(lastEnd),
                    first.CountLines(kBroughtToFront) - early, kLater, early, Seconds(later));
        first.Signal(SIGKILL);
        ASSERT_EQ(first.Wait(10s), 128 + SIGKILL);
    }
}

TEST_F(LoadedFirstInstance, APeerSending10MiBDoesNotHoldItUp) {
    // Once raised, so that the window's own first-raise allocations are done.
    EXPECT_EQ(StartProgram(run)->Wait(10s), kSecondInstanceExit);
    ExpectActivations(1);
    const long residentBefore = ResidentKiB(first->Pid());
    const Clock::time_point began = Clock::now();
    auto flood = StartPeer(run, "flood", std::to_string(10 * 1024 * 1024));
    ASSERT_EQ(flood->Wait(20s), 0) << flood->Output();
    const double floodSeconds = Seconds(Clock::now() - began);
    // Its connection is a call like any other; what it sends is never read.
    ExpectActivations(1);
    const long residentAfter = ResidentKiB(first->Pid());

    const Clock::time_point honest = Clock::now();
    EXPECT_EQ(StartProgram(run)->Wait(10s), kSecondInstanceExit);
    ExpectActivations(1);
    EXPECT_TRUE(first->Running());
    std::printf("| %s | a peer sending 10 MiB | the peer ended after %.2f s (%s bytes) | an "
                "honest start activated it after %.2f s | resident set %+ld KiB across the "
                "flood, %+ld KiB across the honest start |\n",
                FirstName(), floodSeconds, SentBytes(flood->Output()).c_str(),
                Seconds(Clock::now() - honest) - std::chrono::duration<double>(kSettle).count(),
                residentAfter - residentBefore, ResidentKiB(first->Pid()) - residentAfter);
}

TEST_F(LoadedFirstInstance, TwoHundredPeersThatNeverCloseLeaveItResponsive) {
    constexpr int kPeers = 200;
    const int descriptors = OpenDescriptors(first->Pid());
    ASSERT_GT(descriptors, 0);
    // With a limit below what 200 kept connections would need, a server that
    // kept them would run out and miss the honest start below.
    const rlimit limit{static_cast<rlim_t>(descriptors + kPeers / 2),
                       static_cast<rlim_t>(descriptors + kPeers / 2)};
    ASSERT_EQ(prlimit(first->Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    auto peers = StartPeer(run, "hold", std::to_string(kPeers));
    ASSERT_TRUE(peers->WaitForLine("holding " + std::to_string(kPeers))) << peers->Output();
    ExpectActivations(kPeers);
    const int held = OpenDescriptors(first->Pid());
    EXPECT_LE(held, descriptors + 10) << "the first instance keeps its peers' connections";

    const Clock::time_point honest = Clock::now();
    EXPECT_EQ(StartProgram(run)->Wait(10s), kSecondInstanceExit);
    ExpectActivations(1);
    EXPECT_TRUE(peers->Running()) << "the peers still hold their connections";
    std::printf("| %s | %d peers that never close | %d descriptors before, %d while they "
                "hold (limit %d) | an honest start activated it after %.2f s | all %d "
                "connections were calls |\n",
                FirstName(), kPeers, descriptors, held, descriptors + kPeers / 2,
                Seconds(Clock::now() - honest) - std::chrono::duration<double>(kSettle).count(),
                kPeers);
}
