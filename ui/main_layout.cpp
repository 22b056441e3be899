/*
 * Describes the main window's controls as tables of positions, identifiers and texts, which both
 * CMainDlg and CMainPreview load in their constructors. The tables refer to one another by
 * position, so their order is part of the layout.
 */
#include "main_layout.h"

#include "control_captions.h"
#include "launcher_window.h"
#include "pane_field.h"
#include "settings.h"
#include "text.h"

namespace {

LabelSpec MainLabel(uint32_t id, EdgeRect rect) {
    LabelSpec label;
    label.rect = rect;
    label.id = id;
    label.font.height = 11;
    label.font.weight = 600;
    label.font.charSet = 134; // GB2312
    label.color = 0xFFFFFFFF;
    return label;
}

} // namespace

void FillMainWindowTables(CLauncherWindow& window) {
    // focusStops below names these by index: 2 to 5 are the four action buttons sharing (461,
    // 218), 1 is change location and 0 is close. Inserting or moving a row means renumbering the
    // stops.
    window.buttonSpecs = {
        {599, 8, kButtonClose, 0},
        {361, 233, kButtonChangeLocation, 0},
        {461, 218, kButtonStartDownload, 0},
        {461, 218, kButtonPauseDownload, 0},
        {461, 218, kButtonContinueDownload, 0},
        {461, 218, kButtonStartInstall, 0},
    };

    // The path field has to stay first, as CMainDlg writes the save folder into PaneAt(0).
    window.paneSpecs = {
        {16, 236, u"LOADFAILED.PNG", TextPageAddress()},
        {9, 27, u"LINKFAILED.PNG", Utf8ToUtf16(BannerUrlSetting())},
    };

    window.progressSpecs = {{17, 290, u"PROGRESS.PNG"}};

    // The action button first, then change location and close.
    window.focusStops = {{{2, 3, 4, 5}, -1}, {{1}, -1}, {{0}, -1}};
    window.buttonCaptions = MainWindowCaptions();
    window.paneNames = MainWindowPaneNames();

    window.labelSpecs = {
        MainLabel(kLabelStatus, {16, 267, 360, 293}),
        MainLabel(kLabelPercent, {325, 267, 600, 293}),
    };
}
