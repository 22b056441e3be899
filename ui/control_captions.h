#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What assistive technology calls the windows' controls: the skin's buttons
// are pictures, their captions are painted into them.
std::map<uint32_t, std::u16string> MainWindowCaptions();
std::map<uint32_t, std::u16string> PathDialogCaptions();
// Pane names by pane index: the main window's save folder field and banner,
// the dialog's field.
std::vector<std::u16string> MainWindowPaneNames();
std::vector<std::u16string> PathDialogPaneNames();
