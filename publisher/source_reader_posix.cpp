#include "source_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CSourceReader::~CSourceReader() {
    Close();
}

bool CSourceReader::Open(const std::filesystem::path& path, std::string& error) {
    Close();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        Close();
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool CSourceReader::Read(void* data, size_t size, std::string& error) {
    auto* cursor = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, cursor, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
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
    for (;;) {
        const ssize_t got = ::read(fd, &extra, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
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
}

void CSourceReader::Close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}
