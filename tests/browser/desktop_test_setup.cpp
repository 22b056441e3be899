// Real windows on a desktop: a private X server with openbox and xcompmgr, one
// QApplication and one web engine for the in-process tests; the program itself
// runs on the same display for the process tests.
#include "browser_setup.h"
#include "gui_test_setup.h"

GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.screen = GuiTestSetup::Screen::Desktop;
    setup.compositor = true;
    setup.ownHome = true;
    setup.ownRuntime = true;
    setup.environment = {{"QTWEBENGINE_DISABLE_SANDBOX", std::nullopt},
                         {"QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt}};
    // As in the program: windows end their runs themselves; the last one to
    // close must not end the next test's run.
    setup.quitOnLastWindowClosed = false;
    setup.beforeApplication = RegisterBrowserSchemes;
    setup.afterApplication = InstallBrowserPanes;
    return setup;
}
