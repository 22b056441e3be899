#include "platform_files.h"

#include "platform_beneath_posix.h"
#include "stream_buffers.h"
#include "unique_fd.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Opens the regular file at path beneath its folder. Non-blocking, so that a
// FIFO or a device put where a file belongs is refused without waiting on it.
CUniqueFd OpenRegular(const LocalFile& path, int flags, mode_t mode = 0) {
    CUniqueFd fd(OpenBeneath(path.folder, path.name, flags | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd) {
        return fd;
    }
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return CUniqueFd();
    }
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
        return CUniqueFd();
    }
    return fd;
}

// open(2) flags of a stdio mode; -1 for a mode the layer does not take.
int ModeFlags(const std::string& mode) {
    if (mode == "rb") {
        return O_RDONLY;
    }
    if (mode == "ab") {
        return O_WRONLY | O_CREAT | O_APPEND;
    }
    if (mode == "r+b") {
        return O_RDWR;
    }
    return -1;
}

// A temporary file in the directory dir: unnamed where the file system can
// (O_TMPFILE), else created under a fresh name and unlinked at once.
CUniqueFd OpenUnnamed(int dir) {
#ifdef O_TMPFILE
    CUniqueFd fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
#endif
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".korvath-spool-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(serial.fetch_add(1));
        CUniqueFd fd(
            ::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd) {
            ::unlinkat(dir, name.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return CUniqueFd();
}

} // namespace

bool CFileLayer::Exists(const LocalFile& path) {
    CUniqueFd fd(OpenBeneath(path.folder, path.name, O_PATH));
    return fd || errno == ELOOP;
}

std::FILE* CFileLayer::Open(const LocalFile& path, const char* mode) {
    // A directory opens for reading here; only regular files count, as on Windows.
    const int flags = ModeFlags(mode);
    if (flags == -1) {
        return nullptr;
    }
    CUniqueFd fd = OpenRegular(path, flags, 0666);
    if (!fd) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd.Get(), mode);
    if (file) {
        fd.Release();
        if (flags == O_RDONLY) {
            // Read front to back: a larger readahead window.
            ::posix_fadvise(::fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        SetStreamBuffering(file, mode);
    }
    return file;
}

size_t CFileLayer::ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) {
    auto* cursor = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        if (offset + done > static_cast<uint64_t>(INT64_MAX)) {
            break;
        }
        const ssize_t got =
            ::pread(::fileno(file), cursor + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

MappedHash CFileLayer::HashAt(std::FILE* file, uint64_t offset, size_t size, CMd5Stream& md5) {
    return HashMapped(::fileno(file), offset, size, md5);
}

void CFileLayer::WillRead(std::FILE* file, uint64_t offset, uint64_t length) {
    if (offset <= static_cast<uint64_t>(INT64_MAX) && length <= static_cast<uint64_t>(INT64_MAX)) {
        ::posix_fadvise(::fileno(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);
    }
}

bool CFileLayer::Seek(std::FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool CFileLayer::Length(std::FILE* file, uint64_t& length) {
    if (::fseeko(file, 0, SEEK_END) != 0) {
        return false;
    }
    const off_t end = ::ftello(file);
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
    const int fd = ::fileno(file);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return AllocateResult::Failed;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size >= length) {
        return AllocateResult::Allocated;
    }
    // Only what the file lacks: an earlier attempt may have stopped part-way.
    int result = 0;
    do {
        result = ::fallocate(fd, 0, static_cast<off_t>(size), static_cast<off_t>(length - size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return AllocateResult::Allocated;
    }
    switch (errno) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
        return AllocateResult::Failed;
    default:
        // EOPNOTSUPP and the like: zero writes still work (and still fail on a
        // full disk).
        return AllocateResult::Unsupported;
    }
}

std::FILE* CFileLayer::OpenTemporary(const LocalFile& directory) {
    CUniqueFd dir(OpenBeneath(directory.folder, directory.name, O_PATH | O_DIRECTORY));
    if (!dir) {
        return nullptr;
    }
    CUniqueFd fd = OpenUnnamed(dir.Get());
    if (!fd) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd.Get(), "w+b");
    if (file) {
        fd.Release();
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

void CFileLayer::ClearReadOnly(const LocalFile& path) {
    // fchmod needs a descriptor that is open for real, not an O_PATH one.
    CUniqueFd fd(OpenBeneath(path.folder, path.name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat info;
    if (fd && ::fstat(fd.Get(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
        ::fchmod(fd.Get(), (info.st_mode & 07777) | S_IWUSR);
    }
}

bool CFileLayer::Truncate(const LocalFile& path, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    CUniqueFd fd = OpenRegular(path, O_WRONLY);
    return fd && ::ftruncate(fd.Get(), static_cast<off_t>(length)) == 0;
}

void CFileLayer::CreateDirectories(const LocalFile& path) {
    if (path.folder.empty()) {
        return;
    }
    // The save folder is the user's choice and is made as given; what lies
    // beneath it is made one resolved level at a time.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.folder), error);
    MakeDirectoriesBeneath(path.folder, path.name);
    // The save folder's own refusal is what a later open then meets.
    if (error && error.category() == std::generic_category()) {
        errno = error.value();
    }
}

bool CFileLayer::FreeSpace(const std::string& folder, uint64_t& bytes) {
    std::filesystem::path at(folder);
    for (;;) {
        struct statvfs info {};
        if (::statvfs(at.c_str(), &info) == 0) {
            bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
            return true;
        }
        if (errno != ENOENT || !at.has_relative_path()) {
            return false;
        }
        at = at.parent_path();
    }
}
