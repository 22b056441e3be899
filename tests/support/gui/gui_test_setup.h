#pragma once

#include "child_process.h"

#include <QString>

#include <functional>

class CXDisplay;

// How the one main of the GUI tests prepares a test program: its screen, its
// home, its environment and its application. Each program defines
// GuiTestProgramSetup().
struct GuiTestSetup {
    enum class Screen {
        Platform, // whatever QT_QPA_PLATFORM names (the tests' ENVIRONMENT: offscreen)
        Xvfb,     // a private Xvfb of 1280x1024, no window manager
        Desktop,  // a private X server with openbox (CXDisplay)
    };
    Screen screen = Screen::Platform;
    // False: a QCoreApplication, for tests that open no window.
    bool windows = true;
    // xcompmgr on the desktop, for per-pixel alpha as players see it.
    bool compositor = false;
    // HOME in a temporary folder of its own (testHome); with ownRuntime also
    // XDG_RUNTIME_DIR, so that parallel tests share neither.
    bool ownHome = false;
    bool ownRuntime = false;
    // Set or removed after the home, before the application exists.
    EnvironmentChanges environment;
    bool quitOnLastWindowClosed = true;
    // Before the application exists (the web engine's schemes), and once it does.
    std::function<void()> beforeApplication;
    std::function<void()> afterApplication;
};

GuiTestSetup GuiTestProgramSetup();

// The home of the test process when ownHome is set.
extern QString testHome;
// The desktop when the screen is Desktop, else null.
extern CXDisplay* testDesktop;
