/*
 * Lists one folder through the Win32 find calls and classifies entries from the attributes each
 * call returns, with no further query per file. The search handle is owned by a small guard, so
 * the early returns need no cleanup of their own.
 */
#include "folder_listing.h"

#include "path_text.h"
#include "platform_beneath_win32.h"

#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

std::string ErrorText(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

// Closes a search handle on every way out.
struct CFindHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~CFindHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::FindClose(handle);
        }
    }
};

} // namespace

// The C++ library's iteration stops at 260 characters; the wide calls on the
// folder's \\?\ form take any length.
bool ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries, std::string& error) {
    entries.clear();
    const std::wstring base = LongFolderPath(PathText(folder));
    if (base.empty()) {
        error = "the path cannot be made absolute";
        return false;
    }
    WIN32_FIND_DATAW data{};
    CFindHandle find;
    find.handle = ::FindFirstFileExW((base + L"\\*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find.handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) {
            return true; // an empty drive root has not even "."
        }
        error = ErrorText(code);
        return false;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            // In a do-while loop continue still evaluates the condition, so the search moves on to
            // the next entry.
            continue;
        }
        FolderEntry entry;
        entry.path = fs::path(base + L"\\" + name);
        // Reparse points are tested first, because a junction also carries the directory attribute
        // and would otherwise be taken for a Folder.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            entry.kind = FolderEntry::EKind::Link;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            entry.kind = FolderEntry::EKind::Folder;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            entry.kind = FolderEntry::EKind::Other;
        } else {
            entry.kind = FolderEntry::EKind::File;
            // The size comes in two 32-bit halves; the high one is widened before the shift, so
            // high 1 and low 5 give 4294967301.
            entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(find.handle, &data));
    // Read directly after FindNextFileW returns false, before another call can replace the code.
    // Only ERROR_NO_MORE_FILES means the listing is complete.
    const DWORD code = ::GetLastError();
    if (code != ERROR_NO_MORE_FILES) {
        error = ErrorText(code);
        return false;
    }
    return true;
}
