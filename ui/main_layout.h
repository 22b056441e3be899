#pragma once

#include <cstdint>

class CLauncherWindow;

// Identifiers of the main window's controls; each button id is also the
// number of its strip picture and its command id.
constexpr uint32_t kButtonClose = 101;
constexpr uint32_t kButtonChangeLocation = 102;
constexpr uint32_t kButtonStartDownload = 103;
constexpr uint32_t kButtonPauseDownload = 107;
constexpr uint32_t kButtonContinueDownload = 108;
constexpr uint32_t kButtonStartInstall = 109;
constexpr uint32_t kLabelStatus = 9527;
constexpr uint32_t kLabelPercent = 9528;

// Fills window's control tables with the main window's buttons, panes
// (path field and banner), progress bar and labels, in their order, and
// its keyboard order and captions.
void FillMainWindowTables(CLauncherWindow& window);
