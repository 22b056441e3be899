#include "main_layout.h"

#include "launcher_window.h"
#include "res_scheme_handler.h"
#include "settings.h"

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
    window.buttonSpecs = {
        {599, 8, kButtonClose, 0},
        {361, 233, kButtonChangeLocation, 0},
        {461, 218, kButtonStartDownload, 0},
        {461, 218, kButtonPauseDownload, 0},
        {461, 218, kButtonContinueDownload, 0},
        {461, 218, kButtonStartInstall, 0},
    };

    window.paneSpecs = {
        {16, 236, QStringLiteral("LOADFAILED.PNG"), CResSchemeHandler::TextPageUrl()},
        {9, 27, QStringLiteral("LINKFAILED.PNG"), QString::fromStdString(BannerUrlSetting())},
    };

    window.progressSpecs = {{17, 290, QStringLiteral("PROGRESS.PNG")}};

    window.labelSpecs = {
        MainLabel(kLabelStatus, {16, 267, 360, 293}),
        MainLabel(kLabelPercent, {325, 267, 600, 293}),
    };
}
