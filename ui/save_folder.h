#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The folder name a proposed save folder ends in.
extern const QString kDefaultFolderName;

// True when a file can be created in folder (a unique "dwtest" file is made
// and deleted again).
bool IsFolderWritable(const QString& folder);

// The remembered save folder when it is usable: stored as text shorter than
// 259 characters, an absolute path, it becomes the current folder and is writable.
std::optional<QString> LoadRememberedFolder();

// A place a default folder may go, with the bytes available to the user there.
struct FolderCandidate {
    QString root;
    uint64_t availableBytes = 0;
};

// The candidate with the most bytes available (the earlier one on a tie, never
// one with 0), followed by the default folder name; home + the name when none.
QString ChooseFolderFrom(const std::vector<FolderCandidate>& candidates, const QString& home);

// The home folder and every local fixed writable file system, in that order.
std::vector<FolderCandidate> LocalFolderCandidates();

QString ChooseDefaultFolder();

using FolderErrorReporter = std::function<void(QWidget* owner, const QString& text)>;
// Shows text in a critical message box captioned "Korvath".
void ShowFolderError(QWidget* owner, const QString& text);

// Creates folder with its parents, makes it the current folder, checks that it
// is writable and remembers it. False (after telling the user through report)
// when the folder cannot be used; a folder that is not absolute is refused
// before anything is created.
bool CommitFolder(const QString& folder, QWidget* owner,
                  const FolderErrorReporter& report = ShowFolderError);

// Appends the default folder name to a folder the user picked.
QString FolderInPicked(const QString& picked);

// A typed folder with a leading "~" or "~/" read as the home folder; anything
// else unchanged.
QString ExpandHomeFolder(const QString& typed);

// Where the folder browser opens for a proposed save folder: the nearest
// existing folder above it (the proposed one usually does not exist yet, and
// the browser's choice gets the default folder name appended), or the home
// folder when there is none.
QString BrowseStartFolder(const QString& proposed);
