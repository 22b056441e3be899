/*
 * Opens, reads and closes the source file with Windows calls. The file is opened and checked as a
 * HANDLE, then wrapped in a C runtime descriptor so that the class holds an int fd as on other
 * platforms. Reads turn fd back into its handle.
 */
#include "source_reader.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Must run before another system call can replace the thread's last error.
std::string LastErrorText() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

} // namespace

CSourceReader::~CSourceReader() {
    Close();
}

bool CSourceReader::Open(const std::filesystem::path& path, std::string& error) {
    Close();
    // The entry itself: a symbolic link or junction is refused, not followed.
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    // Pipes and consoles fail the disk test; folders and reparse points fail the attribute test.
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(file);
        error = "not a regular file";
        return false;
    }
    // On success fd owns the handle, and _close closes both; on failure the handle must still be
    // closed directly.
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        error = std::strerror(errno);
        return false;
    }
    return true;
}

long long CSourceReader::ReadSomeAt(uint64_t offset, void* data, size_t size, std::string& error) {
    // A read at an offset through the handle behind fd, so several threads
    // may read at once.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED position{};
    // The 64-bit offset is split in two halves: 5 GiB, 0x140000000, gives OffsetHigh 1 and Offset
    // 0x40000000.
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile counts in a DWORD, so a call asks for at most 1 GiB and ReadFully loops for the
    // rest.
    const DWORD block = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(handle, data, block, &got, &position)) {
        // With an OVERLAPPED offset, reading at the end is reported as this error; callers expect
        // 0.
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = LastErrorText();
        return -1;
    }
    return got;
}

void CSourceReader::Close() {
    if (fd >= 0) {
        ::_close(fd);
        fd = -1;
    }
    position = 0;
    reached = 0;
}
