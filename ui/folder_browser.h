#pragma once

#include <string>

// The platform's window, as the job takes its owner window.
using WindowHandle = void*;

// Asks the user for an existing folder in the platform's folder browser,
// owned by owner and opened at start, with title as its caption. The chosen
// folder, or empty when the user cancelled.
std::u16string BrowseForFolder(WindowHandle owner, const std::u16string& title,
                               const std::u16string& start);
