/*
 * Writes the bytes to a new file beside the target, flushes and closes it, then moves it to its
 * final name. Once the temporary file exists, each failure path deletes it, closing the handle
 * first where it is still open.
 */
#include "atomic_file.h"

#include "path_text.h"

#include <system_error>

#include <windows.h>

namespace {

// Takes the code as an argument so that a caller can save it before clean-up calls replace the
// thread's last error.
std::string Reason(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// WriteFile counts in 32 bits, so larger data goes out in blocks of at most 1 GiB: 2.5 GiB takes
// at least three calls.
bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD block =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD wrote = 0;
        if (!::WriteFile(file, bytes.data(), block, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        bytes.remove_prefix(wrote);
    }
    return true;
}

} // namespace

// Windows has no permission bits: mode is not used, and the new file takes the
// folder's access rules.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         unsigned /*mode*/, bool replace, std::string& error) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary =
            folder / (L"." + path.filename().native() + L".tmp-" +
                      std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
        // CREATE_NEW fails on an existing name instead of opening it, and share mode 0 keeps
        // others from opening the file while it is written.
        file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file in " + PathText(folder) + ": " + Reason(::GetLastError());
        return false;
    }
    if (!WriteAll(file, bytes) || !::FlushFileBuffers(file)) {
        error = "cannot write " + PathText(temporary) + ": " + Reason(::GetLastError());
        ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    // The handle must be closed before the move: it was opened without sharing, so the rename
    // would fail while it is held.
    if (!::CloseHandle(file)) {
        error = "cannot write " + PathText(temporary) + ": " + Reason(::GetLastError());
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    // Without replace the move fails where something already is.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), flags)) {
        // Saved at once, because DeleteFileW below may overwrite it.
        const DWORD failure = ::GetLastError();
        error = failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS
                    ? std::string("already exists")
                    : Reason(failure);
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}
