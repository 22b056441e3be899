/*
 * Opens, reads and closes the source file with POSIX calls. pread takes its own offset and leaves
 * the descriptor's alone, which lets several threads share one fd.
 */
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
    // O_NOFOLLOW makes the open fail when the last component of path is a symbolic link.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info;
    // Asks the open descriptor rather than the path, so the file tested is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        Close();
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

long long CSourceReader::ReadSomeAt(uint64_t offset, void* data, size_t size, std::string& error) {
    for (;;) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        // A signal interrupted the call before any data arrived, so it is simply repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
        }
        return got;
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
