/*
 * Tries three places in turn for the folder and returns the first that passes. Each candidate
 * function returns an empty path on failure and puts its reason in a string of its own; the next
 * one runs only after such a failure. All of them end in IsPrivateFolder, which examines an open
 * descriptor rather than a path, so the name cannot be switched to another folder during the
 * check. If none passes, the three reasons are joined with "; ".
 */
#include "runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    // A trailing slash would make the kernel follow a symbolic link despite O_NOFOLLOW.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

bool IsPrivateFolderPath(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link only as the last component; links further up are still
    // followed. With O_DIRECTORY, anything but a folder fails to open.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool privateFolder = IsPrivateFolder(fd);
    close(fd);
    return privateFolder;
}

std::string TemporaryFolder() {
    const char* temp = std::getenv("TMPDIR");
    // A relative TMPDIR would tie the result to the working directory, and two copies started from
    // different places would not meet at the same lock.
    if (temp && temp[0] == '/') {
        return WithoutTrailingSlashes(temp);
    }
    return "/tmp";
}

std::string RuntimeDirFolder(std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is treated like a missing one.
    if (!runtime || runtime[0] != '/') {
        why = "$XDG_RUNTIME_DIR is not set";
        return {};
    }
    const std::string folder = WithoutTrailingSlashes(runtime);
    if (!IsPrivateFolderPath(folder)) {
        why = folder + " ($XDG_RUNTIME_DIR) is not a private folder of this user";
        return {};
    }
    return folder;
}

std::string TemporaryFolderFallback(std::string& why) {
    // For user id 1000 and no TMPDIR this gives "/tmp/korvath-1000".
    const std::string folder =
        TemporaryFolder() + "/korvath-" + std::to_string(static_cast<unsigned long>(geteuid()));
    // An existing entry is only accepted after the same checks as a new one:
    // someone else may have planted it in the shared temporary folder.
    if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        why = folder + " cannot be created: " + ErrorText(errno);
        return {};
    }
    if (!IsPrivateFolderPath(folder)) {
        why = folder + " is not a private folder of this user";
        return {};
    }
    return folder;
}

// Creates the missing folders of path, each with mode 0700 (mkdir -p).
bool MakeFolders(const std::string& path, std::string& why) {
    // For "/home/a/.cache" the prefixes are "/home", "/home/a" and, once find returns npos, the
    // whole path. The search starts at 1 because the prefix before the leading slash would be
    // empty.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            why = prefix + " cannot be created: " + ErrorText(errno);
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

std::string HomeFallback(std::string& why) {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        why = "$HOME is not an absolute path";
        return {};
    }
    const std::string cache = WithoutTrailingSlashes(home) + "/.cache";
    const std::string folder = cache + "/korvath";
    if (!MakeFolders(cache, why)) {
        return {};
    }
    // The cache folder may be a link of the user's own; what it leads to must
    // be theirs, and nobody else may rename entries in it.
    const int cacheFd = open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    // Others may read the cache folder but not write to it: mode 0755 passes, 0775 does not.
    if (cacheFd < 0 || fstat(cacheFd, &status) != 0 || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = cache + " is not a folder that only this user can change";
        if (cacheFd >= 0) {
            close(cacheFd);
        }
        return {};
    }
    // Working relative to cacheFd keeps both calls in the folder just checked, even if the path
    // comes to lead elsewhere.
    const bool made = mkdirat(cacheFd, "korvath", S_IRWXU) == 0 || errno == EEXIST;
    // Saved now because the close below may change errno before the message is built.
    const int error = errno;
    const int fd =
        made ? openat(cacheFd, "korvath", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    close(cacheFd);
    if (!made) {
        why = folder + " cannot be created: " + ErrorText(error);
        return {};
    }
    const bool privateFolder = fd >= 0 && IsPrivateFolder(fd);
    if (fd >= 0) {
        close(fd);
    }
    if (!privateFolder) {
        why = folder + " is not a private folder of this user";
        return {};
    }
    return folder;
}

} // namespace

bool IsPrivateFolder(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    // Mode 0700 passes and 0750 fails; the owner's own bits are not tested.
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string PrivateRuntimeFolder(std::string* whyNone) {
    std::string why[3];
    std::string folder = RuntimeDirFolder(why[0]);
    if (folder.empty()) {
        folder = TemporaryFolderFallback(why[1]);
    }
    if (folder.empty()) {
        folder = HomeFallback(why[2]);
    }
    if (folder.empty() && whyNone) {
        *whyNone = why[0] + "; " + why[1] + "; " + why[2];
    }
    return folder;
}
