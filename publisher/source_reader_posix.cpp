#include "source_reader.h"

#include <algorithm>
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

bool CSourceReader::ReadFully(uint64_t offset, void* data, size_t size, std::string& error) {
    auto* cursor = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fd, cursor, size, static_cast<off_t>(offset));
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
    for (;;) {
        const ssize_t got = ::pread(fd, &extra, 1, static_cast<off_t>(end));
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
    position = 0;
    reached = 0;
}
