/*
 * Writes the bytes to a new file in the target's own folder, because rename and link work only
 * within one file system. The data is synced before the file gets its final name, and the folder
 * after it. Once the temporary file exists, each failure path removes it.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// write may take only part of the bytes, so the rest is offered again. A result of 0 counts as
// failure, since repeating it might never end.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

std::string Reason() {
    return std::strerror(errno);
}

// Makes the rename itself durable; a folder that cannot be synced is no error.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         bool replace, std::string& error) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temporary;
    int fd = -1;
    // A name left behind by an earlier run only moves on to the next number: for "a.txt" and
    // process 42, ".a.txt.tmp-42-0" is followed by ".a.txt.tmp-42-1". Any other error would recur,
    // so it ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder / ("." + path.filename().native() + ".tmp-" +
                              std::to_string(::getpid()) + "-" + std::to_string(attempt));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = "cannot create a file in " + folder.native() + ": " + Reason();
        return false;
    }
    // The sync must come before the rename; otherwise a crash could leave the final name on a file
    // whose data never reached the disk.
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
        error = "cannot write " + temporary.native() + ": " + Reason();
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        error = "cannot write " + temporary.native() + ": " + Reason();
        ::unlink(temporary.c_str());
        return false;
    }
    // Without replace, link() puts the new file in place only where nothing is.
    const int placed = replace ? ::rename(temporary.c_str(), path.c_str())
                               : ::link(temporary.c_str(), path.c_str());
    if (placed != 0) {
        error = (errno == EEXIST ? std::string("already exists") : Reason());
        ::unlink(temporary.c_str());
        return false;
    }
    // link adds a second name to the same file, so the temporary one still has to go; rename has
    // already used it up.
    if (!replace) {
        ::unlink(temporary.c_str());
    }
    SyncFolder(folder);
    return true;
}
