#pragma once

#include "folder_browser.h"
#include "launcher_window.h"

#include <functional>
#include <string>

// The change-location dialog: an editable path field and a folder browser.
// RunModal answers 1 when the user confirmed (path then holds the field's
// text, a leading "~" read as the home folder) and 2 when the dialog was
// cancelled, closed or destroyed.
class CPathDlg : public CLauncherWindow {
public:
    explicit CPathDlg(const std::u16string& initialPath);
    ~CPathDlg() override;

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    std::u16string path;

    // Asks the user for a folder; empty when cancelled. Replaceable for tests.
    std::function<std::u16string(WindowHandle owner, const std::u16string& start)> pickFolder;

private:
    void Browse();

    bool paneLoaded = false;
};
