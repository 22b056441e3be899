/*
 * Keeps the GUI test program running after its last window closes.
 */
#include "gui_test_setup.h"

GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.quitOnLastWindowClosed = false;
    return setup;
}
