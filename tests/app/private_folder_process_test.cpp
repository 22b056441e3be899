// The program run as another user (nobody) whose name in the shared temporary
// folder was taken first: it falls back to a private folder under its home,
// and where no safe folder exists it says why and ends with -1.

#include "activation_server.h"
#include "downloader_run.h"
#include "instance_lock.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;
constexpr char kNoFolder[] = "korvath-downloader: no private folder for the single-instance lock";

// A shared temporary folder in which another user (root here) has made
// nobody's "korvath-<uid>" first.
fs::path TakenTemporaryFolder(const CDownloaderRun& run) {
    const fs::path temp = fs::path(run.Scratch()) / "shared-tmp";
    fs::create_directory(temp);
    chmod(temp.c_str(), 01777);
    const fs::path taken = temp / ("korvath-" + std::to_string(kNobody));
    fs::create_directory(taken);
    chmod(taken.c_str(), 0700);
    return temp;
}

mode_t ModeOf(const fs::path& path, uid_t* owner = nullptr) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return 0;
    }
    if (owner) {
        *owner = status.st_uid;
    }
    return status.st_mode;
}

} // namespace

TEST(PrivateFolderProcessTest, TakenTemporaryFolderFallsBackToTheHome) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    CDownloaderRun run;
    const fs::path temp = TakenTemporaryFolder(run);
    const fs::path home = fs::path(run.Scratch()) / "nobody";
    fs::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    chmod(home.c_str(), 0700);
    const std::string program = run.CopyForAnotherUser(CDownloaderRun::DownloaderProgram());
    const EnvironmentChanges environment = {
        {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", temp.string()}, {"HOME", home.string()}};

    auto first = run.StartAsNobody({program}, environment);
    ASSERT_TRUE(first->WaitForLine(kShown)) << first->Output();
    const fs::path folder = home / ".cache" / "korvath";
    for (const fs::path& made : {home / ".cache", folder}) {
        uid_t owner = 0;
        EXPECT_EQ(ModeOf(made, &owner), S_IFDIR | 0700) << made;
        EXPECT_EQ(owner, kNobody) << made;
    }
    EXPECT_TRUE(fs::is_regular_file(folder / kInstanceLockName));
    EXPECT_TRUE(fs::is_socket(folder / kActivationEndpoint));
    EXPECT_TRUE(fs::is_empty(temp / ("korvath-" + std::to_string(kNobody))))
        << "the taken folder was used";

    // The next start finds the first there.
    auto second = run.StartAsNobody({program}, environment);
    EXPECT_EQ(second->Wait(10s), kSecondInstanceExit) << second->Output();
    ASSERT_TRUE(first->WaitForLine(kBroughtToFront)) << first->Output();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(first->CountLines(kBroughtToFront), 1);
    EXPECT_TRUE(first->Running());
}

// No candidate is safe: the runtime folder is missing, the temporary one is
// taken and the home folder belongs to someone else. Without a display the
// reason goes to standard error; on a desktop a message box shows it too.
TEST(PrivateFolderProcessTest, NoSafeFolderSaysWhyAndEndsWithMinusOne) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    for (const bool desktop : {false, true}) {
        SCOPED_TRACE(desktop ? "desktop" : "no display");
        std::unique_ptr<CXDisplay> display;
        if (desktop) {
            display = std::make_unique<CXDisplay>();
            ASSERT_TRUE(display->Ready()) << "no X server with a window manager";
        }
        CDownloaderRun run(desktop ? display->Name() : std::string());
        const fs::path temp = TakenTemporaryFolder(run);
        const fs::path home = fs::path(run.Scratch()) / "roots-home";
        fs::create_directory(home);
        chmod(home.c_str(), 0755);
        auto start =
            run.StartAsNobody({run.CopyForAnotherUser(CDownloaderRun::DownloaderProgram())},
                              {{"XDG_RUNTIME_DIR", std::nullopt},
                               {"TMPDIR", temp.string()},
                               {"HOME", home.string()}});
        if (desktop) {
            std::string box;
            ASSERT_TRUE(PollCommand(
                [&] {
                    const auto [code, output] =
                        display->Run("xdotool search --onlyvisible --name '^Korvath$'");
                    std::istringstream(output) >> box;
                    return code == 0 && !box.empty();
                },
                20s))
                << start->Output();
            EXPECT_TRUE(start->Running()) << "ended before the box was answered";
            display->Run("xdotool windowactivate --sync " + box + " key Return");
        }
        EXPECT_EQ(start->Wait(20s), kSecondInstanceExit) << start->Output();
        const std::string output = start->Output();
        EXPECT_NE(output.find(kNoFolder), std::string::npos) << output;
        EXPECT_NE(output.find("$XDG_RUNTIME_DIR is not set"), std::string::npos) << output;
        EXPECT_NE(output.find((temp / ("korvath-" + std::to_string(kNobody))).string() +
                              " is not a private folder"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find((home / ".cache").string() + " cannot be created"), std::string::npos)
            << output;
        EXPECT_FALSE(fs::exists(home / ".cache"));
    }
}
