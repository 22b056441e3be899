#include "folder_system.h"

#include "wide_text_win32.h"

#include <windows.h>

#include <shlobj.h>

#include <array>
#include <string>
#include <vector>

namespace {

bool IsDriveLetter(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

// The end of the name that begins at begin: the next separator or the end.
size_t NameEnd(const std::u16string& path, size_t begin) {
    while (begin < path.size() && !IsFolderSeparator(path[begin])) {
        ++begin;
    }
    return begin;
}

bool IsExistingPath(const std::u16string& path) {
    return !path.empty() && ::GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES;
}

// The root of the volume that holds path ("C:\", or a mounted folder's own).
std::u16string VolumeOf(const std::u16string& path) {
    std::array<wchar_t, MAX_PATH + 1> volume{};
    if (!::GetVolumePathNameW(Wide(path), volume.data(), static_cast<DWORD>(volume.size()))) {
        return std::u16string();
    }
    return FromWide(volume.data());
}

} // namespace

std::u16string HomeFolder() {
    PWSTR profile = nullptr;
    std::u16string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) {
        folder = FromWide(profile);
    }
    ::CoTaskMemFree(profile);
    const size_t rootLength = FolderRootLength(folder);
    if (rootLength == 0) {
        return u"C:\\";
    }
    while (folder.size() > rootLength && IsFolderSeparator(folder.back())) {
        folder.pop_back();
    }
    return folder;
}

bool IsAbsoluteFolder(const std::u16string& folder) {
    return FolderRootLength(folder) != 0;
}

char16_t FolderSeparator() {
    return u'\\';
}

bool IsFolderSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

size_t FolderRootLength(const std::u16string& path) {
    // "D:\"; "D:" alone or "D:games" name a place on the drive's current folder.
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' &&
        IsFolderSeparator(path[2])) {
        return 3;
    }
    // "\\server\share\".
    if (path.size() >= 2 && IsFolderSeparator(path[0]) && IsFolderSeparator(path[1])) {
        const size_t serverEnd = NameEnd(path, 2);
        if (serverEnd == 2 || serverEnd == path.size()) {
            return 0;
        }
        const size_t shareEnd = NameEnd(path, serverEnd + 1);
        if (shareEnd == serverEnd + 1) {
            return 0;
        }
        return shareEnd < path.size() ? shareEnd + 1 : shareEnd;
    }
    return 0;
}

bool IsExistingFolder(const std::u16string& path) {
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(Wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool EnterFolder(const std::u16string& folder) {
    // Windows also looks for a program's libraries in its current folder, and
    // the save folder holds whatever was downloaded: from here on they come
    // only from the program's own folder and the system's.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
        return false;
    }
    return !folder.empty() && ::SetCurrentDirectoryW(Wide(folder)) != 0;
}

bool IsFolderWritable(const std::u16string& folder) {
    if (folder.empty()) {
        return false; // the system would take the current folder
    }
    std::array<wchar_t, MAX_PATH> name{};
    if (::GetTempFileNameW(Wide(folder), L"dwtest", 0, name.data()) == 0) {
        return false;
    }
    ::DeleteFileW(name.data());
    return true;
}

void CreateFolders(const std::u16string& folder) {
    const size_t rootLength = FolderRootLength(folder);
    if (rootLength == 0) {
        return;
    }
    // Every prefix that ends before a separator, then the whole path.
    for (size_t end = NameEnd(folder, rootLength);; end = NameEnd(folder, end + 1)) {
        const std::u16string prefix = folder.substr(0, end);
        if (prefix.size() > rootLength && !IsFolderSeparator(prefix.back()) &&
            !::CreateDirectoryW(Wide(prefix), nullptr) && !IsExistingFolder(prefix)) {
            return;
        }
        if (end == folder.size()) {
            return;
        }
    }
}

uint64_t AvailableBytes(const std::u16string& path) {
    ULARGE_INTEGER available{};
    if (path.empty() || !::GetDiskFreeSpaceExW(Wide(path), &available, nullptr, nullptr)) {
        return 0;
    }
    return available.QuadPart;
}

bool OnSameFileSystem(const std::u16string& a, const std::u16string& b) {
    if (!IsExistingPath(a) || !IsExistingPath(b)) {
        return false;
    }
    const std::u16string first = VolumeOf(a);
    const std::u16string second = VolumeOf(b);
    return !first.empty() &&
           ::CompareStringOrdinal(Wide(first), -1, Wide(second), -1, TRUE) == CSTR_EQUAL;
}

std::vector<FolderCandidate> FixedDrives() {
    std::vector<FolderCandidate> drives;
    const DWORD length = ::GetLogicalDriveStringsW(0, nullptr);
    if (length == 0) {
        return drives;
    }
    // "A:\", "C:\", ... each ended by a 0, and one more 0 after the last.
    std::vector<wchar_t> roots(length + 1, L'\0');
    if (::GetLogicalDriveStringsW(length, roots.data()) == 0) {
        return drives;
    }
    for (const wchar_t* root = roots.data(); *root != L'\0'; root += wcslen(root) + 1) {
        ULARGE_INTEGER available{};
        // Removable, network, optical and memory drives are never proposed.
        if (::GetDriveTypeW(root) == DRIVE_FIXED &&
            ::GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) {
            drives.push_back({FromWide(root), available.QuadPart});
        }
    }
    return drives;
}

std::vector<FolderCandidate> LocalFolderCandidates() {
    return FixedDrives();
}
