// Real processes of the program on the offscreen platform: who becomes the
// first instance, what a second start does, and what cannot stop or fool it.

#include "downloader_run.h"
#include "file_bytes.h"
#include "instance_lock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Starts a second instance and expects it to end with -1 at once.
void ExpectSecondInstance(CDownloaderRun& run, const EnvironmentChanges& extra = {}) {
    auto second = run.Start(extra);
    EXPECT_EQ(second->Wait(10s), kSecondInstanceExit) << second->Output();
}

// A second start ends with -1 and brings first to the front exactly once.
void ExpectActivatedOnce(CDownloaderRun& run, CChildProcess& first) {
    ExpectSecondInstance(run);
    ASSERT_TRUE(first.WaitForLine(kBroughtToFront)) << first.Output();
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(first.CountLines(kBroughtToFront), 1);
}

} // namespace

TEST(SingleInstanceProcessTest, SecondStartEndsAndBringsTheFirstToFrontOnce) {
    CDownloaderRun run;
    auto first = run.Start();
    ASSERT_TRUE(first->WaitForLine(kShown)) << first->Output();
    ASSERT_TRUE(fs::is_socket(run.SocketPath()));
    EXPECT_EQ(first->CountLines(kBroughtToFront), 0);

    ExpectActivatedOnce(run, *first);
    EXPECT_TRUE(first->Running());
}

TEST(SingleInstanceProcessTest, TwentyStartsAtOnceLeaveExactlyOneFirstInstance) {
    CDownloaderRun run;
    constexpr int kStarts = 20;
    std::vector<std::unique_ptr<CChildProcess>> starts;
    std::vector<Clock::time_point> started;
    for (int i = 0; i < kStarts; ++i) {
        started.push_back(Clock::now());
        starts.push_back(run.Start());
    }
    std::vector<std::optional<Clock::duration>> lifetimes(kStarts);
    const auto deadline = Clock::now() + 20s;
    int ended = 0;
    while (ended < kStarts - 1 && Clock::now() < deadline) {
        for (int i = 0; i < kStarts; ++i) {
            if (!lifetimes[i] && !starts[i]->Running()) {
                lifetimes[i] = Clock::now() - started[i];
                ++ended;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(ended, kStarts - 1);

    int survivor = -1;
    for (int i = 0; i < kStarts; ++i) {
        if (!lifetimes[i]) {
            survivor = i;
            continue;
        }
        EXPECT_EQ(starts[i]->Wait(0ms), kSecondInstanceExit) << starts[i]->Output();
        EXPECT_LT(*lifetimes[i], 2s)
            << "start " << i << " took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*lifetimes[i]).count()
            << " ms";
    }
    ASSERT_NE(survivor, -1);
    // The survivor is the first instance: it shows the window and answers.
    ASSERT_TRUE(starts[survivor]->WaitForLine(kShown)) << starts[survivor]->Output();
    const int before = starts[survivor]->CountLines(kBroughtToFront);
    ExpectSecondInstance(run);
    EXPECT_TRUE(starts[survivor]->WaitForLine(kBroughtToFront, before + 1));
}

TEST(SingleInstanceProcessTest, FirstInstanceKilledDoesNotBlockTheNextStart) {
    CDownloaderRun run;
    auto killed = run.Start();
    ASSERT_TRUE(killed->WaitForLine(kShown)) << killed->Output();
    killed->Signal(SIGKILL);
    ASSERT_EQ(killed->Wait(10s), 128 + SIGKILL);
    // What the dead copy leaves behind.
    ASSERT_TRUE(fs::is_socket(run.SocketPath()));
    ASSERT_TRUE(fs::is_regular_file(run.LockPath()));

    auto next = run.Start();
    ASSERT_TRUE(next->WaitForLine(kShown)) << next->Output();
    ExpectActivatedOnce(run, *next);
}

TEST(SingleInstanceProcessTest, LockPathPlantedAsSymbolicLinkRefusesTheStart) {
    CDownloaderRun run;
    CTempDir outside;
    const fs::path canary = outside.Path() / "canary";
    std::ofstream(canary) << "canary\n";
    chmod(canary.c_str(), 0644);
    fs::create_symlink(canary, run.LockPath());

    auto start = run.Start();
    EXPECT_EQ(start->Wait(10s), kSecondInstanceExit) << start->Output();
    EXPECT_EQ(ReadBytes(canary), "canary\n");
    struct stat status {};
    ASSERT_EQ(stat(canary.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_TRUE(fs::is_symlink(run.LockPath()));
    EXPECT_FALSE(fs::exists(run.SocketPath())) << "a refused start must not serve";
}

TEST(SingleInstanceProcessTest, AnotherUserCanNeitherActivateNorTakeTheLock) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    CDownloaderRun run;
    auto first = run.Start();
    ASSERT_TRUE(first->WaitForLine(kShown)) << first->Output();
    // Open the way to the socket, so that the first instance's peer check is
    // what refuses the other user.
    chmod(run.Folder().c_str(), 0711);
    chmod(run.SocketPath().c_str(), 0777);

    const std::string peer = run.CopyForAnotherUser(CDownloaderRun::TestProgram("activation_peer"));
    auto notify = run.StartAsNobody({peer, "notify", run.Folder()});
    ASSERT_EQ(notify->Wait(10s), 0) << notify->Output();
    EXPECT_TRUE(first->WaitForLine("activation ignored: uid 65534")) << first->Output();

    auto lock = run.StartAsNobody({peer, "lock", run.Folder()});
    EXPECT_EQ(lock->Wait(10s), 1) << lock->Output();

    // The program itself, pointed at the same folder (and with no usable
    // folder of its own), refuses to start and says why.
    auto program = run.StartAsNobody({run.CopyForAnotherUser(CDownloaderRun::DownloaderProgram())},
                                     {{"TMPDIR", run.Folder()}, {"HOME", run.Folder()}});
    EXPECT_EQ(program->Wait(10s), kSecondInstanceExit) << program->Output();
    EXPECT_NE(program->Output().find("no private folder"), std::string::npos) << program->Output();

    chmod(run.Folder().c_str(), 0700);
    EXPECT_EQ(OpenInstanceLock(run.Folder()), -1) << "the first instance still holds the lock";
    EXPECT_TRUE(first->Running());
    EXPECT_EQ(first->CountLines(kBroughtToFront), 0);

    // The owner's own second start still gets through.
    ExpectActivatedOnce(run, *first);
}

TEST(SingleInstanceProcessTest, StartThatCannotServeActivationEndsAsSecondInstance) {
    CDownloaderRun run;
    // Too long a path for a socket address, fine for the lock file.
    const fs::path folder = fs::path(run.Scratch()) / std::string(110, 'f');
    fs::create_directory(folder);
    chmod(folder.c_str(), 0700);

    auto start = run.Start({{"XDG_RUNTIME_DIR", folder.string()}});
    EXPECT_EQ(start->Wait(10s), kSecondInstanceExit) << start->Output();
    EXPECT_TRUE(fs::is_regular_file(folder / kInstanceLockName)) << "the lock was taken";
    const int lock = OpenInstanceLock(folder.string());
    EXPECT_GE(lock, 0) << "and released with the process";
    close(lock);
}
