#pragma once

#include <string>

// The user's private folder for the single-instance lock and the activation
// socket, the first that can be used of:
//   $XDG_RUNTIME_DIR, when it is a real directory of this user with no group
//   or other permissions;
//   "korvath-<uid>" in the temporary folder, created with mode 0700;
//   $HOME/.cache/korvath, created with mode 0700 with missing parents, for
//   when another user has taken the name in the shared temporary folder.
// Empty when none can be used; whyNone (if given) then tells why of each.
// On Windows: the user's temporary folder as the system reports it (its
// access list keeps other users out), ending with a backslash.
std::string PrivateRuntimeFolder(std::string* whyNone = nullptr);

// True when fd is an open directory owned by this user that nobody else may
// enter, read or write (POSIX only).
bool IsPrivateFolder(int fd);
