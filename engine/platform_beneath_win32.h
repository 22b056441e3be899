#pragma once

#include <string>

#include <windows.h>

// Names are resolved beneath the save folder one component at a time. The
// folder itself is the user's choice and is opened as given; below it a
// symbolic link or junction is followed only when the user running the
// downloader owns it (its owner SID is the user's, or the token's default
// owner for new files), so nobody else can lead a write outside through a
// link planted in the folder. Every directory of the way, and every link
// that is followed, is held open without delete sharing until the name is
// open, so that none of them can be renamed or replaced in between.

// The error of a name that meets a link that is not followed.
constexpr DWORD kLinkRefused = ERROR_CANT_ACCESS_FILE;

// The folder in the \\?\ form that no length limit applies to: absolute,
// with backslashes and without a trailing one (a drive root keeps "C:").
// Empty when the folder is empty or cannot be made absolute.
std::wstring LongFolderPath(const std::string& folder);

// The wide form of UTF-8 text.
std::wstring WideText(const std::string& text);

// Opens name (components separated by '/') beneath folder with CreateFileW's
// access, disposition and flags (FILE_FLAG_BACKUP_SEMANTICS opens a
// directory too). INVALID_HANDLE_VALUE with the last error on failure:
// kLinkRefused when a link stands in the way, ERROR_INVALID_NAME for a ".."
// component.
HANDLE OpenBeneath(const std::string& folder, const std::string& name, DWORD access,
                   DWORD disposition, DWORD flags);

// Creates every missing directory of name beneath folder (which must exist),
// stopping at the first component that cannot be made or entered.
void MakeDirectoriesBeneath(const std::string& folder, const std::string& name);
