// The program's real window under a private X server with a window manager:
// activation by a second start, and the close paths' exit codes.

#include "downloader_run.h"
#include "instance_lock.h"
#include "launcher_window.h"
#include "main_layout.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <QImage>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

class WindowProcessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.Ready()) << "no X server with a window manager";
        first = run.Start();
        ASSERT_TRUE(first->WaitForLine(kShown)) << first->Output();
        ASSERT_TRUE(PollCommand([this] { return !(window = MainWindow()).empty(); }, 20s));
    }

    // The program's visible window of the given size, found by its process:
    // its title cannot be matched under every locale, and its panes and the
    // dialog are windows of the same process.
    std::string WindowOfSize(int width, int height) const {
        const auto [code, output] =
            display.Run("xdotool search --onlyvisible --pid " + std::to_string(first->Pid()));
        std::istringstream ids(output);
        for (std::string id; code == 0 && ids >> id;) {
            const std::string geometry =
                display.Run("xdotool getwindowgeometry --shell " + id).second;
            if (geometry.find("WIDTH=" + std::to_string(width) + "\n") != std::string::npos &&
                geometry.find("HEIGHT=" + std::to_string(height) + "\n") != std::string::npos) {
                return id;
            }
        }
        return {};
    }

    // The main window, 628 x 364 like its background picture.
    std::string MainWindow() const { return WindowOfSize(628, 364); }

    // Clicks window's point x, y (window coordinates).
    void Click(const std::string& id, int x, int y) const {
        display.Run("xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
                    std::to_string(y));
        std::this_thread::sleep_for(100ms);
        display.Run("xdotool click 1");
    }

    std::string MapState(const std::string& id) const {
        const std::string info = display.Run("xwininfo -id " + id).second;
        const size_t at = info.find("Map State: ");
        return at == std::string::npos ? std::string()
                                       : info.substr(at + 11, info.find('\n', at) - at - 11);
    }

    // Client windows from bottom to top, as the window manager stacks them.
    std::vector<unsigned long> Stacking() const {
        std::string text = display.Run("xprop -root _NET_CLIENT_LIST_STACKING").second;
        std::replace(text.begin(), text.end(), ',', ' ');
        std::istringstream words(text.substr(std::min(text.size(), text.find('#') + 1)));
        std::vector<unsigned long> windows;
        for (std::string word; words >> word;) {
            windows.push_back(std::stoul(word, nullptr, 16));
        }
        return windows;
    }

    static long StackIndex(const std::vector<unsigned long>& stacking, unsigned long id) {
        const auto at = std::find(stacking.begin(), stacking.end(), id);
        return at == stacking.end() ? -1 : at - stacking.begin();
    }

    CXDisplay display;
    CDownloaderRun run{display.Name()};
    std::unique_ptr<CChildProcess> first;
    std::string window;
};

} // namespace

TEST_F(WindowProcessTest, SecondStartRestoresAndRaisesTheMinimisedWindow) {
    // Another program's window over it, then the user minimises it.
    CChildProcess cover({"/usr/bin/xlogo", "-geometry", "1024x768+0+0"},
                        {{"DISPLAY", display.Name()}}, run.Scratch() + "/xlogo.log");
    std::string coverId;
    ASSERT_TRUE(PollCommand(
        [&] {
            const auto [code, output] = display.Run("xdotool search --onlyvisible --class xlogo");
            std::istringstream(output) >> coverId;
            return code == 0 && !coverId.empty();
        },
        20s));
    ASSERT_TRUE(PollCommand(
        [&] {
            const auto stacking = Stacking();
            return StackIndex(stacking, std::stoul(coverId)) >
                   StackIndex(stacking, std::stoul(window));
        },
        10s));
    display.Run("xdotool windowminimize " + window);
    ASSERT_TRUE(PollCommand([&] { return MapState(window) == "IsUnMapped"; }, 10s));

    auto second = run.Start();
    EXPECT_EQ(second->Wait(10s), kSecondInstanceExit) << second->Output();

    ASSERT_TRUE(PollCommand([&] { return MapState(window) == "IsViewable"; }, 10s))
        << "the window was not restored";
    EXPECT_TRUE(PollCommand(
        [&] {
            const auto stacking = Stacking();
            return StackIndex(stacking, std::stoul(window)) >
                   StackIndex(stacking, std::stoul(coverId));
        },
        10s))
        << "the window was not raised above the other one";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(first->CountLines(kBroughtToFront), 1);
    EXPECT_TRUE(first->Running());
}

TEST_F(WindowProcessTest, CloseButtonEndsWithQuitCode101) {
    // The close button's centre, from the main window's layout and its picture
    // (a strip of four looks side by side).
    CLauncherWindow layout(u"BG");
    FillMainWindowTables(layout);
    const auto closeButton = std::find_if(layout.buttonSpecs.begin(), layout.buttonSpecs.end(),
                                          [](const ButtonSpec& b) { return b.id == kButtonClose; });
    ASSERT_NE(closeButton, layout.buttonSpecs.end());
    const QImage strip(QStringLiteral(":/png/101.PNG"));
    ASSERT_FALSE(strip.isNull());
    const int x = closeButton->x + strip.width() / 8;
    const int y = closeButton->y + strip.height() / 2;

    display.Run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                std::to_string(y));
    std::this_thread::sleep_for(100ms);
    display.Run("xdotool click 1");
    EXPECT_EQ(first->Wait(20s), 101) << first->Output();
    EXPECT_FALSE(std::filesystem::exists(run.SocketPath()));
    const int lock = OpenInstanceLock(run.Folder());
    EXPECT_GE(lock, 0) << "the lock is released at the end";
    close(lock);
}

TEST_F(WindowProcessTest, SystemCloseCommandEndsWithQuitCode101) {
    // The window manager's close key sends the close request to the window. A
    // key pressed while a busy window manager is still activating the window
    // can be lost before it reaches either, so it is pressed again a few times.
    std::optional<int> code;
    for (int attempt = 0; attempt < 4 && !code; ++attempt) {
        display.Run("xdotool windowactivate --sync " + window);
        display.Run("xdotool key --clearmodifiers alt+F4");
        code = first->Wait(5s);
    }
    EXPECT_EQ(code, 101) << first->Output();
}

TEST_F(WindowProcessTest, CloseDuringThePathDialogIsIgnored) {
    // The change-location button (a strip of four 88 x 30 looks at 361, 233).
    Click(window, 361 + 44, 233 + 15);
    std::string dialog;
    ASSERT_TRUE(PollCommand([&] { return !(dialog = WindowOfSize(508, 164)).empty(); }, 20s))
        << first->Output();

    // The window manager's close, asked for the main window itself: a close
    // key would reach whichever window holds the focus, and the window
    // manager hands that to the modal dialog.
    display.Run("wmctrl -i -c " + window);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(first->Running());
    EXPECT_EQ(MapState(window), "IsViewable") << "the main window went";
    ASSERT_EQ(MapState(dialog), "IsViewable") << "the dialog went";

    // The dialog's cancel button (88 x 30 at 311, 116) ends it; then closing works.
    Click(dialog, 311 + 44, 116 + 15);
    ASSERT_TRUE(PollCommand([&] { return WindowOfSize(508, 164).empty(); }, 20s));
    display.Run("wmctrl -i -c " + window);
    EXPECT_EQ(first->Wait(20s), 101) << first->Output();
    const int lock = OpenInstanceLock(run.Folder());
    EXPECT_GE(lock, 0) << "the lock is released at the end";
    close(lock);
}
