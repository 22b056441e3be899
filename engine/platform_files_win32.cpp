#include "platform_files.h"

#include "platform_beneath_win32.h"
#include "stream_buffers.h"
#include "unique_handle.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <io.h>

namespace {

struct OpenMode {
    DWORD access;
    DWORD disposition;
    int crtFlags;
};

// CreateFileW's access and disposition of a stdio mode, and the C runtime's
// flags for the descriptor; false for a mode the layer does not take.
bool ModeOf(const std::string& mode, OpenMode& open) {
    if (mode == "rb") {
        open = {GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY};
    } else if (mode == "ab") {
        open = {GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY | _O_APPEND | _O_BINARY};
    } else if (mode == "r+b") {
        open = {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, _O_RDWR | _O_BINARY};
    } else {
        return false;
    }
    return true;
}

bool IsRegular(HANDLE handle) {
    FILE_BASIC_INFO info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) &&
           (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens the regular file at path beneath its folder.
CUniqueHandle OpenRegular(const LocalFile& path, DWORD access, DWORD disposition) {
    CUniqueHandle file(
        OpenBeneath(path.folder, path.name, access, disposition, FILE_ATTRIBUTE_NORMAL));
    if (file && !IsRegular(file.Get())) {
        ::SetLastError(ERROR_DIRECTORY);
        return CUniqueHandle();
    }
    return file;
}

bool SetEndOfFile(HANDLE handle, uint64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
}

// How a refused allocation counts: no room or a failing disk fails the file;
// anything else leaves the zeros to be written.
AllocateResult AllocationFailure(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
        return AllocateResult::Failed;
    default:
        return AllocateResult::Unsupported;
    }
}

// The errno of the system error of the call that just failed, as the POSIX
// layer leaves it, so that a failed step names the same cause on every
// platform: a full disk, a folder that refuses writing, a link not followed.
void NoteSystemError() {
    switch (::GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_ENOUGH_QUOTA:
        errno = ENOSPC;
        break;
    case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
    case ERROR_WRITE_PROTECT:
        errno = EROFS;
        break;
    case kLinkRefused:
        errno = ELOOP;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EBUSY;
        break;
    default:
        errno = EIO;
        break;
    }
}

// Makes folder and every missing level above it; errors are ignored.
void CreateFolderTree(const std::wstring& folder) {
    if (folder.empty() || ::CreateDirectoryW(folder.c_str(), nullptr) ||
        ::GetLastError() != ERROR_PATH_NOT_FOUND) {
        return;
    }
    const size_t slash = folder.rfind(L'\\');
    // Stop at the \\?\ prefix, the drive or the share.
    if (slash == std::wstring::npos || slash < 7 || folder[slash - 1] == L':') {
        return;
    }
    CreateFolderTree(folder.substr(0, slash));
    ::CreateDirectoryW(folder.c_str(), nullptr);
}

} // namespace

bool CFileLayer::Exists(const LocalFile& path) {
    CUniqueHandle found(OpenBeneath(path.folder, path.name, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS));
    if (found) {
        return true;
    }
    const DWORD error = ::GetLastError();
    return error == kLinkRefused || error == ERROR_SHARING_VIOLATION;
}

std::FILE* CFileLayer::Open(const LocalFile& path, const char* mode) {
    OpenMode open{};
    if (!ModeOf(mode, open)) {
        return nullptr;
    }
    CUniqueHandle file = OpenRegular(path, open.access, open.disposition);
    if (!file) {
        NoteSystemError();
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), open.crtFlags);
    if (fd == -1) {
        return nullptr;
    }
    file.Release();
    std::FILE* stream = ::_fdopen(fd, mode);
    if (!stream) {
        ::_close(fd);
        return nullptr;
    }
    SetStreamBuffering(stream, mode);
    return stream;
}

size_t CFileLayer::ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) {
    // A read at an offset through the file's handle, so several threads may
    // read one file at once. On a synchronous handle it also moves the file
    // pointer; the check's readers never use the stream's position.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    auto* cursor = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle, cursor + done, wanted, &got, &position) || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

MappedHash CFileLayer::HashAt(std::FILE*, uint64_t, size_t, CMd5Stream&) {
    return MappedHash::Unavailable; // the check reads with ReadAt
}

void CFileLayer::WillRead(std::FILE*, uint64_t, uint64_t) {
    // No readahead hint: the system's own readahead follows the reads.
}

bool CFileLayer::Seek(std::FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool CFileLayer::Length(std::FILE* file, uint64_t& length) {
    if (::_fseeki64(file, 0, SEEK_END) != 0) {
        return false;
    }
    const __int64 end = ::_ftelli64(file);
    if (end < 0) {
        return false;
    }
    length = static_cast<uint64_t>(end);
    return true;
}

AllocateResult CFileLayer::Allocate(std::FILE* file, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX) || std::fflush(file) != 0) {
        return AllocateResult::Failed;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle, &size)) {
        return AllocateResult::Failed;
    }
    if (static_cast<uint64_t>(size.QuadPart) >= length) {
        return AllocateResult::Allocated;
    }
    // The space first, so that a full disk shows here; then the end of file,
    // past which the new part reads as zeros. Where the allocation alone is
    // refused (wine has no such call), the end of file still sizes the file.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation) &&
        AllocationFailure(::GetLastError()) == AllocateResult::Failed) {
        NoteSystemError();
        return AllocateResult::Failed;
    }
    if (!SetEndOfFile(handle, length)) {
        const AllocateResult result = AllocationFailure(::GetLastError());
        NoteSystemError();
        return result;
    }
    return AllocateResult::Allocated;
}

std::FILE* CFileLayer::OpenTemporary(const LocalFile& directory) {
    // The directory must be there, as on Linux; the save folder itself holds
    // the file, on the same volume as every file beneath it.
    CUniqueHandle present(OpenBeneath(directory.folder, directory.name, FILE_READ_ATTRIBUTES,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    const std::wstring folder = LongFolderPath(directory.folder);
    if (!present || folder.empty()) {
        return nullptr;
    }
    static std::atomic<unsigned> serial{0};
    CUniqueHandle file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        const std::wstring path = folder + L"\\~korvath-spool-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(serial.fetch_add(1)) + L".tmp";
        file = CUniqueHandle(::CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!file && ::GetLastError() != ERROR_FILE_EXISTS) {
            return nullptr;
        }
    }
    if (!file) {
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDWR | _O_BINARY);
    if (fd == -1) {
        return nullptr;
    }
    file.Release();
    std::FILE* stream = ::_fdopen(fd, "w+b");
    if (!stream) {
        ::_close(fd);
        return nullptr;
    }
    SetStreamBuffering(stream, "w+b");
    return stream;
}

void CFileLayer::ClearReadOnly(const LocalFile& path) {
    CUniqueHandle file(OpenBeneath(path.folder, path.name,
                                   FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS));
    FILE_BASIC_INFO info{};
    if (!file || !::GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return;
    }
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (info.FileAttributes == 0) {
        info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    ::SetFileInformationByHandle(file.Get(), FileBasicInfo, &info, sizeof info);
}

bool CFileLayer::Truncate(const LocalFile& path, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    CUniqueHandle file = OpenRegular(path, GENERIC_WRITE, OPEN_EXISTING);
    if (!file || !SetEndOfFile(file.Get(), length)) {
        NoteSystemError();
        return false;
    }
    return true;
}

void CFileLayer::CreateDirectories(const LocalFile& path) {
    if (path.folder.empty()) {
        return;
    }
    // The save folder is the user's choice and is made as given; what lies
    // beneath it is made one resolved level at a time.
    CreateFolderTree(LongFolderPath(path.folder));
    MakeDirectoriesBeneath(path.folder, path.name);
}

bool CFileLayer::FreeSpace(const std::string& folder, uint64_t& bytes) {
    std::wstring at = LongFolderPath(folder);
    for (;;) {
        ULARGE_INTEGER available{};
        if (::GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr)) {
            bytes = available.QuadPart;
            return true;
        }
        const DWORD error = ::GetLastError();
        const size_t slash = at.rfind(L'\\');
        // Up to the drive's root (kept with its backslash) past the \\?\ prefix.
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
            slash == std::wstring::npos || slash < 4 ||
            (at[slash - 1] == L':' && slash + 1 == at.size())) {
            return false;
        }
        at.resize(at[slash - 1] == L':' ? slash + 1 : slash);
    }
}
