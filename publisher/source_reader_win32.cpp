#include "source_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::string LastErrorText() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

// Reads at most size bytes at offset through the handle behind fd; the count
// read, 0 at the end, -1 on an error (GetLastError tells).
long long ReadSomeAt(int fd, uint64_t offset, void* data, size_t size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD block = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(handle, data, block, &got, &position)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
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
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(file);
        error = "not a regular file";
        return false;
    }
    fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool CSourceReader::ReadFully(uint64_t offset, void* data, size_t size, std::string& error) {
    auto* cursor = static_cast<char*>(data);
    while (size > 0) {
        const long long got = ReadSomeAt(fd, offset, cursor, size);
        if (got < 0) {
            error = LastErrorText();
            return false;
        }
        if (got == 0) {
            error = "the file became shorter while it was read";
            return false;
        }
        cursor += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool CSourceReader::Read(void* data, size_t size, std::string& error) {
    if (!ReadFully(position, data, size, error)) {
        return false;
    }
    position += size;
    return true;
}

bool CSourceReader::ReadAt(uint64_t offset, void* data, size_t size, std::string& error) {
    if (!ReadFully(offset, data, size, error)) {
        return false;
    }
    uint64_t end = reached.load(std::memory_order_relaxed);
    while (end < offset + size &&
           !reached.compare_exchange_weak(end, offset + size, std::memory_order_relaxed)) {
    }
    return true;
}

bool CSourceReader::AtEnd(std::string& error) {
    char extra;
    const uint64_t end = std::max(position, reached.load(std::memory_order_relaxed));
    const long long got = ReadSomeAt(fd, end, &extra, 1);
    if (got < 0) {
        error = LastErrorText();
        return false;
    }
    if (got > 0) {
        error = "the file became longer while it was read";
        return false;
    }
    return true;
}

void CSourceReader::Close() {
    if (fd >= 0) {
        ::_close(fd);
        fd = -1;
    }
    position = 0;
    reached = 0;
}
