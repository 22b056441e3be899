// Real windows on a desktop: a private X server with openbox and xcompmgr, one
// QApplication and one web engine for the in-process tests; the program itself
// runs on the same display for the process tests.
#include "browser_fixture.h"
#include "browser_setup.h"
#include "child_process.h"
#include "x_display.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

QString testHome;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);

    CXDisplay display;
    if (!display.Ready()) {
        std::fprintf(stderr, "no X server with a window manager\n");
        return 1;
    }
    CChildProcess compositor({"/usr/bin/xcompmgr"}, {{"DISPLAY", display.Name()}}, "/dev/null");
    QTemporaryDir home;
    QTemporaryDir runtime;
    testHome = home.path();
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    RegisterBrowserSchemes();
    QApplication app(argc, argv);
    // As in the program: windows end their runs themselves; the last one to
    // close must not end the next test's run.
    app.setQuitOnLastWindowClosed(false);
    InstallBrowserPanes();
    return RUN_ALL_TESTS();
}
