#include "installer_file.h"

#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace {

std::optional<FileIdentity> IdentityOf(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = static_cast<uint64_t>(status.st_size);
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
    return identity;
}

// The current folder's bytes as the system has them; empty when unknown.
std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            return buffer.data();
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

int Descriptor(intptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

CInstallerFile::CInstallerFile(const std::u16string& name) : path(Utf16ToUtf8(name)) {
    if (path.empty()) {
        return;
    }
    if (path[0] != '/') {
        const std::string folder = CurrentFolder();
        if (folder.empty()) {
            path.clear();
            return;
        }
        path = folder + (folder.back() == '/' ? "" : "/") + path;
    }
    // O_NONBLOCK: a FIFO planted at the path must not hang the open; it is
    // refused as no regular file below.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        status = errno == ELOOP ? Status::Link : Status::Missing;
        return;
    }
    struct stat opened {};
    std::optional<FileIdentity> known;
    if (fstat(fd, &opened) == 0) {
        known = IdentityOf(opened);
    }
    if (!known) {
        status = Status::NotRegularFile;
        close(fd);
        return;
    }
    handle = fd;
    identity = *known;
    status = Status::Opened;
}

CInstallerFile::~CInstallerFile() {
    if (handle >= 0) {
        close(Descriptor(handle));
    }
}

bool CInstallerFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
    while (size > 0) {
        const ssize_t n = pread(Descriptor(handle), buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool CInstallerFile::PathStillNamesIt() const {
    struct stat named {};
    // The same inode with the same size and modification time: the file the
    // gate read, not written to since.
    return handle >= 0 && lstat(path.c_str(), &named) == 0 && IdentityOf(named) == identity;
}
