#include "instance_lock.h"

#include "runtime_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsOwnLockFile(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    // A hard link would make the lock stand on someone else's file.
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

} // namespace

int OpenInstanceLock(const std::string& folder) {
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        return -1;
    }
    int fd = -1;
    // Checked through the open descriptor, so the folder cannot be swapped after the check.
    if (IsPrivateFolder(folderFd)) {
        // O_NONBLOCK: a planted FIFO must not hang the open; it is refused below.
        fd = openat(folderFd, kInstanceLockName,
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR);
    }
    close(folderFd);
    if (fd < 0) {
        return -1;
    }
    // The file is not deleted before or after: a process that opened it could
    // otherwise lock a file that no longer has a name while a third one
    // creates and locks a new one.
    if (!IsOwnLockFile(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void CloseInstanceLock(int lock) {
    if (lock >= 0) {
        close(lock);
    }
}
