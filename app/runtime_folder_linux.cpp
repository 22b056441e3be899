#include "runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    // A trailing slash would make the kernel follow a symbolic link despite O_NOFOLLOW.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsPrivateFolderPath(const std::string& path) {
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
    if (temp && temp[0] == '/') {
        return WithoutTrailingSlashes(temp);
    }
    return "/tmp";
}

} // namespace

bool IsPrivateFolder(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string PrivateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string folder = WithoutTrailingSlashes(runtime);
        if (IsPrivateFolderPath(folder)) {
            return folder;
        }
    }
    const std::string folder =
        TemporaryFolder() + "/korvath-" + std::to_string(static_cast<unsigned long>(geteuid()));
    // An existing entry is only accepted after the same checks as a new one:
    // someone else may have planted it in the shared temporary folder.
    if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return {};
    }
    return IsPrivateFolderPath(folder) ? folder : std::string();
}
