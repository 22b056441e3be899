#include "browser_setup.h"

#include "browser_emulation.h"
#include "ie_frame_win32.h"

#include <windows.h>

#include <ole2.h>

namespace {

std::unique_ptr<CPane> MakeBrowserPane() {
    return std::make_unique<CIEFrame>();
}

} // namespace

void RegisterBrowserSchemes() {
    // "res://" is the system's; what must come before any control is the
    // document mode the controls of this program render in.
    SetBrowserEmulation();
}

void InstallBrowserPanes() {
    // Again, for a program that did not register schemes first: still before
    // the first control.
    SetBrowserEmulation();
    // The controls need OLE on the window thread; it stays for the process.
    OleInitialize(nullptr);
    SetPaneFactory(&MakeBrowserPane);
}
