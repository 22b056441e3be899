#include "path_dlg.h"

#include "control_captions.h"
#include "message_loop.h"
#include "pane_field.h"
#include "save_folder.h"

namespace {

constexpr uint32_t kButtonClose = 101;
constexpr uint32_t kButtonCancel = 104;
constexpr uint32_t kButtonConfirm = 105;
constexpr uint32_t kButtonBrowse = 106;

std::u16string PickFolderWithDialog(WindowHandle owner, const std::u16string& start) {
    return BrowseForFolder(owner, u"请选择目录", start);
}

} // namespace

CPathDlg::CPathDlg(const std::u16string& initialPath)
    : CLauncherWindow(u"DLG"), path(initialPath), pickFolder(PickFolderWithDialog) {
    buttonSpecs = {
        {479, 7, kButtonClose, 0},
        {311, 116, kButtonCancel, 0},
        {404, 116, kButtonConfirm, 0},
        {403, 65, kButtonBrowse, 0},
    };
    paneSpecs = {{66, 65, u"LOADFAILED.PNG", TextPageAddress()}};
    // The field first, then browse, confirm, cancel and close.
    focusStops = {{{}, 0}, {{3}, -1}, {{2}, -1}, {{1}, -1}, {{0}, -1}};
    buttonCaptions = PathDialogCaptions();
    paneNames = PathDialogPaneNames();
}

CPathDlg::~CPathDlg() = default;

void CPathDlg::Browse() {
    const std::u16string picked = pickFolder(Window(), BrowseStartFolder(path));
    if (picked.empty()) {
        return;
    }
    path = FolderInPicked(picked);
    if (paneLoaded) {
        SetFieldText(PaneAt(0), path);
    }
}

intptr_t CPathDlg::ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case KWM_CLOSE:
        PostWindowMessage(Window(), KWM_COMMAND, kButtonClose, 0);
        return 0;
    case KWM_KEYDOWN:
        // Enter on a focused button presses it; otherwise Enter and Esc, in
        // the dialog or in its field, act as its two buttons.
        if (wParam == KVK_RETURN && (lParam & KKEY_FROM_PANE) == 0 &&
            FocusRing().FocusedButton(Buttons())) {
            break;
        }
        if (wParam == KVK_RETURN || wParam == KVK_ESCAPE) {
            PostWindowMessage(Window(), KWM_COMMAND,
                              wParam == KVK_RETURN ? kButtonConfirm : kButtonCancel, 0);
            return 0;
        }
        break;
    case WM_PANE_LOADED:
        if (reinterpret_cast<CPane*>(wParam) == PaneAt(0)) {
            paneLoaded = true;
            SetFieldText(PaneAt(0), path);
            // The field has the focus from the start; now it can take the keyboard.
            if (FocusRing().FocusedPane() == 0) {
                PaneAt(0)->TakeKeyboard();
            }
        }
        return 0;
    case KWM_COMMAND:
        switch (wParam & 0xFFFF) {
        case kButtonClose:
        case kButtonCancel:
            EndRun(2);
            return 0;
        case kButtonConfirm:
            // Before the page has loaded the field cannot be read; it is about
            // to show path, so path stands.
            if (paneLoaded) {
                path = ExpandHomeFolder(GetFieldText(PaneAt(0)));
            }
            EndRun(1);
            return 0;
        case kButtonBrowse:
            Browse();
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
}
