// The main window's quit code becomes the exit code, through the program's
// own start-up and shutdown, and the shutdown frees the lock and the socket.

#include "downloader_run.h"
#include "instance_lock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

using namespace std::chrono_literals;

TEST(ExitCodeTest, QuitCodeOfTheMainWindowIsTheExitCode) {
    struct Case {
        const char* mode;
        int exitCode;
    };
    const Case cases[] = {
        {"quit:109", 109}, // installer started
        {"quit:101", 101}, // closed by the user
        {"destroy", 2},    // destroyed otherwise
        {"missing", 2},    // could not be created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CDownloaderRun run;
        auto start = run.Start({{"KORVATH_TEST_WINDOW", c.mode}},
                               CDownloaderRun::TestProgram("exit_code_window"));
        EXPECT_EQ(start->Wait(60s), c.exitCode) << start->Output();
        EXPECT_FALSE(std::filesystem::exists(run.SocketPath()));
        const int lock = OpenInstanceLock(run.Folder());
        EXPECT_GE(lock, 0) << "the lock is released at the end";
        close(lock);
    }
}

// Without any display the program says so in one line and ends with 2; it
// leaves no socket and no held lock, so the next start is a first instance.
TEST(ExitCodeTest, NoDisplayEndsWithCode2AndLeavesNothingBehind) {
    CDownloaderRun run;
    auto start = run.Start({{"QT_QPA_PLATFORM", std::nullopt},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(start->Wait(60s), 2) << start->Output();
    EXPECT_EQ(start->CountLines(
                  "korvath-downloader: no display to open the window on (DISPLAY is not set)"),
              1)
        << start->Output();
    EXPECT_EQ(start->Output().find("Reinstalling"), std::string::npos) << start->Output();
    EXPECT_FALSE(std::filesystem::exists(run.SocketPath()));

    auto next = run.Start();
    EXPECT_TRUE(next->WaitForLine(kShown)) << next->Output();
    EXPECT_TRUE(next->Running());
}
