#include "installer_file.h"

#include "platform_beneath_win32.h"
#include "text.h"
#include "unique_handle.h"

#include <optional>

#include <windows.h>

namespace {

HANDLE Handle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// A plain file on a disk: neither a folder nor a link or junction.
std::optional<FileIdentity> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // 100 ns steps since 1601; compared as they are, never converted to a date.
    const uint64_t written = static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                             info.ftLastWriteTime.dwLowDateTime;
    identity.modifiedSeconds = static_cast<int64_t>(written / 10000000);
    identity.modifiedNanoseconds = static_cast<int64_t>(written % 10000000) * 100;
    return identity;
}

// The path made absolute (GetFullPathNameW: the current folder for a relative
// one, backslashes throughout); empty when that fails.
std::wstring FullPath(const std::wstring& name) {
    const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size) {
        return {};
    }
    full.resize(got);
    return full;
}

// The path itself, not what a link there leads to.
constexpr DWORD kOpenFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

} // namespace

CInstallerFile::CInstallerFile(const std::u16string& name) {
    const std::wstring full = FullPath(std::wstring(name.begin(), name.end()));
    if (name.empty() || full.empty()) {
        return;
    }
    path = Utf16ToUtf8(std::u16string(full.begin(), full.end()));
    const std::wstring longPath = LongFolderPath(path);
    // Read sharing alone: while the gate holds the file nobody can write to
    // it, rename it or delete it, so the program started is the one checked.
    // Starting it still works, since a program's image is opened for reading
    // and execution with read sharing.
    CUniqueHandle file(::CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, kOpenFlags, nullptr));
    if (!file) {
        const DWORD attributes = ::GetFileAttributesW(longPath.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            status = Status::Missing;
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            status = Status::Link;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            status = Status::NotRegularFile;
        } else {
            status = Status::Missing;
        }
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.Get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status = Status::Link;
        return;
    }
    const std::optional<FileIdentity> known = IdentityOf(file.Get());
    if (!known) {
        status = Status::NotRegularFile;
        return;
    }
    handle = reinterpret_cast<intptr_t>(file.Release());
    identity = *known;
    status = Status::Opened;
}

CInstallerFile::~CInstallerFile() {
    if (handle != -1) {
        ::CloseHandle(Handle(handle));
    }
}

bool CInstallerFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!::ReadFile(Handle(handle), buffer, chunk, &got, &at) || got == 0) {
            return false;
        }
        buffer += got;
        size -= got;
        offset += got;
    }
    return true;
}

bool CInstallerFile::PathStillNamesIt() const {
    if (handle == -1) {
        return false;
    }
    // Attributes only: this open needs no sharing from the held handle.
    const CUniqueHandle named(::CreateFileW(LongFolderPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, kOpenFlags, nullptr));
    return named && IdentityOf(named.Get()) == identity;
}
