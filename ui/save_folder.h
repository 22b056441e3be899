#pragma once

#include "folder_system.h"
#include "message_box.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The folder name a proposed save folder ends in.
inline constexpr char16_t kDefaultFolderName[] = u"Korvath客户端";

// The remembered save folder when it is usable: stored as text shorter than
// 259 characters, an absolute path, it becomes the current folder and is writable.
std::optional<std::u16string> LoadRememberedFolder();

// The candidate with the most bytes available (the earlier one on a tie, never
// one with 0), followed by the default folder name; home + the name when none.
std::u16string ChooseFolderFrom(const std::vector<FolderCandidate>& candidates,
                                const std::u16string& home);

std::u16string ChooseDefaultFolder();

using FolderErrorReporter = std::function<void(WindowHandle owner, const std::u16string& text)>;
// Shows text in an error message box captioned "Korvath".
void ShowFolderError(WindowHandle owner, const std::u16string& text);

// Creates folder with its parents, makes it the current folder, checks that it
// is writable and remembers it. False (after telling the user through report)
// when the folder cannot be used; a folder that is not absolute is refused
// before anything is created.
bool CommitFolder(const std::u16string& folder, WindowHandle owner,
                  const FolderErrorReporter& report = ShowFolderError);

// Appends the default folder name to a folder the user picked.
std::u16string FolderInPicked(const std::u16string& picked);

// A typed folder with a leading "~" or "~/" read as the home folder; anything
// else unchanged.
std::u16string ExpandHomeFolder(const std::u16string& typed);

// An absolute path with its "." and ".." parts resolved, repeated and trailing
// separators removed, written with the platform's separator; a root stays
// itself ("/", "D:\").
std::u16string CleanAbsolutePath(const std::u16string& path);

// Where the folder browser opens for a proposed save folder: the nearest
// existing folder above it (the proposed one usually does not exist yet, and
// the browser's choice gets the default folder name appended), or the home
// folder when there is none.
std::u16string BrowseStartFolder(const std::u16string& proposed);
