#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The file system and the user's settings as the save folder's rules need
// them. Paths are UTF-16 text; each backend converts them to its platform's
// form.

// A place a default folder may go, with the bytes available to the user there.
struct FolderCandidate {
    std::u16string root;
    uint64_t availableBytes = 0;
};

// The user's home folder, without a trailing separator.
std::u16string HomeFolder();

// True when folder names the same folder whatever folder is current.
bool IsAbsoluteFolder(const std::u16string& folder);

// The separator the platform writes between names, and whether unit separates
// names ('/' on POSIX; a backslash and '/' on Windows).
char16_t FolderSeparator();
bool IsFolderSeparator(char16_t unit);

// The length of the root an absolute path begins with: "/" on POSIX, "D:\" or
// "\\server\share\" on Windows; 0 when path is not absolute.
size_t FolderRootLength(const std::u16string& path);

// True when path exists and is a folder (or a link to one).
bool IsExistingFolder(const std::u16string& path);

// Makes folder the process's current folder; false when it cannot be entered.
bool EnterFolder(const std::u16string& folder);

// True when a file can be created in folder (a unique "dwtest" file is made
// and deleted again).
bool IsFolderWritable(const std::u16string& folder);

// Creates folder with its missing parents. Failures are left to the checks
// that follow.
void CreateFolders(const std::u16string& folder);

// The bytes available to the user on the file system that holds path; 0 when
// they cannot be read.
uint64_t AvailableBytes(const std::u16string& path);

// True when both paths exist and lie on one file system.
bool OnSameFileSystem(const std::u16string& a, const std::u16string& b);

// Every local, fixed file system (on POSIX, those the user can write to): its
// root and the bytes available to the user there, in the system's order.
std::vector<FolderCandidate> FixedDrives();

// The places a default folder may go, in the order that wins a tie: on POSIX
// the home folder, then the fixed file systems other than the home's own; on
// Windows the fixed drives from A to Z.
std::vector<FolderCandidate> LocalFolderCandidates();

// The remembered save folder as stored, when it is stored as text.
std::optional<std::u16string> ReadRememberedFolder();
void WriteRememberedFolder(const std::u16string& folder);
