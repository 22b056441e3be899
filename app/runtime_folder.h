#pragma once

#include <string>

// The user's private folder for the single-instance lock and the activation
// socket: $XDG_RUNTIME_DIR when it is a real directory of this user with no
// group or other permissions, otherwise "korvath-<uid>" in the temporary
// folder, created with mode 0700. Empty when neither can be used.
std::string PrivateRuntimeFolder();

// True when fd is an open directory owned by this user that nobody else may
// enter, read or write.
bool IsPrivateFolder(int fd);
