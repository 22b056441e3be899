/*
 * The main of the GUI test programs: it brings up the screen that GuiTestProgramSetup() asks for,
 * prepares the environment, creates the application and runs the tests. The order matters, because
 * Qt reads the platform and the environment while the application object is constructed. A screen
 * that does not start ends the program with 1 before a test runs.
 */
#include "gui_test_setup.h"
#include "x_display.h"
#include "xvfb_display.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

QString testHome;
CXDisplay* testDesktop = nullptr;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const GuiTestSetup setup = GuiTestProgramSetup();

    // Declared before the application and so destroyed after it: Qt lets go of the display while
    // its server still runs. The compositor likewise goes before its desktop.
    std::optional<CXvfbDisplay> xvfb;
    std::optional<CXDisplay> desktop;
    std::unique_ptr<CChildProcess> compositor;
    if (setup.screen == GuiTestSetup::Screen::Xvfb) {
        xvfb.emplace();
        if (!xvfb->Start(1280, 1024)) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
    } else if (setup.screen == GuiTestSetup::Screen::Desktop) {
        desktop.emplace();
        if (!desktop->Ready()) {
            std::fprintf(stderr, "no X server with a window manager\n");
            return 1;
        }
        testDesktop = &*desktop;
        if (setup.compositor) {
            compositor = std::make_unique<CChildProcess>(
                std::vector<std::string>{"/usr/bin/xcompmgr"},
                EnvironmentChanges{{"DISPLAY", desktop->Name()}}, "/dev/null");
        }
    }

    // Both folders live until main returns, since QTemporaryDir deletes its folder when destroyed.
    QTemporaryDir home;
    QTemporaryDir runtime;
    if (setup.ownHome) {
        testHome = home.path();
        setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    }
    if (setup.ownRuntime) {
        setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    }
    // Runs after the two folders are set, so an entry here can replace HOME or XDG_RUNTIME_DIR. An
    // entry without a value removes the variable.
    for (const auto& [name, value] : setup.environment) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // Comes last, so a private X screen wins over a QT_QPA_PLATFORM from the loop above.
    if (setup.screen != GuiTestSetup::Screen::Platform) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    if (setup.beforeApplication) {
        setup.beforeApplication();
    }
    std::unique_ptr<QCoreApplication> application;
    if (setup.windows) {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(setup.quitOnLastWindowClosed);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    if (setup.afterApplication) {
        setup.afterApplication();
    }
    const int result = RUN_ALL_TESTS();
    // Cleared before desktop, which it points into, is destroyed.
    testDesktop = nullptr;
    return result;
}
