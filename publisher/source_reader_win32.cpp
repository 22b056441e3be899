#include "source_reader.h"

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

// Reads at most size bytes; the C runtime reads in blocks of an int.
int ReadSome(int fd, void* data, size_t size) {
    const unsigned block = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return ::_read(fd, data, block);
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

bool CSourceReader::Read(void* data, size_t size, std::string& error) {
    auto* cursor = static_cast<char*>(data);
    while (size > 0) {
        const int got = ReadSome(fd, cursor, size);
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) {
            error = "the file became shorter while it was read";
            return false;
        }
        cursor += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool CSourceReader::AtEnd(std::string& error) {
    char extra;
    const int got = ::_read(fd, &extra, 1);
    if (got < 0) {
        error = std::strerror(errno);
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
}
