#include "platform_beneath_posix.h"

#include "platform_beneath.h"

#include "unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define KORVATH_HAVE_OPENAT2 1
#endif

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// Longer link texts than the kernel's own path limit are not read.
constexpr size_t kMaxLinkText = 4096;
// Tries at a name whose entry changes between two looks (a link comes or goes).
constexpr int kRaceAttempts = 3;
// TryOpenat2's answer when the walk must decide.
constexpr int kWalk = -2;

std::atomic<bool> gOpenat2Allowed{true};
std::atomic<bool> gOpenat2Missing{false};

// Whose text a component comes from: the manifest's name beneath the save
// folder, or a followed link's target.
enum class Origin { Name, LinkTarget };

// Below the save folder only the player's own links lead anywhere. On the way
// a player's link points, root's links count too: they are the system's own
// (a /home that is a link, say), and root can write anywhere anyway.
bool MayFollow(const struct stat& link, Origin origin) {
    const uid_t user = ::geteuid();
    return link.st_uid == user || (origin == Origin::LinkTarget && link.st_uid == 0);
}

// The text of the link open at link (an O_PATH descriptor of the link itself,
// so it is the text of the link whose owner was looked at).
bool ReadLink(int link, const struct stat& info, std::string& target) {
    size_t size = info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 256;
    for (;;) {
        if (size > kMaxLinkText + 1) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(size);
        const ssize_t got = ::readlinkat(link, "", target.data(), size);
        if (got < 0) {
            return false;
        }
        if (static_cast<size_t>(got) < size) {
            target.resize(static_cast<size_t>(got));
            return true;
        }
        size *= 2;
    }
}

int Walk(int start, std::string_view text, Origin origin, int flags, mode_t mode, int& links);

// Follows the link open at link, found in dir, when the rule allows it.
int Follow(int dir, int link, Origin origin, int flags, mode_t mode, int& links) {
    struct stat info;
    if (::fstat(link, &info) != 0) {
        return -1;
    }
    if (!MayFollow(info, origin) || --links < 0) {
        errno = ELOOP;
        return -1;
    }
    std::string target;
    if (!ReadLink(link, info, target)) {
        return -1;
    }
    return Walk(dir, target, Origin::LinkTarget, flags, mode, links);
}

// Opens the one component part in dir with flags, never letting the kernel
// follow a link there: a link is looked at and followed here, or refused.
int OpenLast(int dir, const std::string& part, Origin origin, int flags, mode_t mode, int& links) {
    for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
        CUniqueFd fd(::openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) {
            if ((flags & O_PATH) == 0) {
                return fd.Release();
            }
            // O_PATH with O_NOFOLLOW opens a link itself instead of failing.
            struct stat info;
            if (::fstat(fd.Get(), &info) != 0) {
                return -1;
            }
            if (!S_ISLNK(info.st_mode)) {
                return fd.Release();
            }
            return Follow(dir, fd.Get(), origin, flags, mode, links);
        }
        if (errno != ELOOP) {
            return -1;
        }
        CUniqueFd link(::openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!link) {
            if (errno == ENOENT) {
                continue; // gone since the open: look again
            }
            return -1;
        }
        struct stat info;
        if (::fstat(link.Get(), &info) != 0) {
            return -1;
        }
        if (!S_ISLNK(info.st_mode)) {
            continue; // replaced since the open
        }
        return Follow(dir, link.Get(), origin, flags, mode, links);
    }
    errno = ELOOP;
    return -1;
}

// The directory part in dir, a permitted link followed.
int OpenDirectory(int dir, const std::string& part, Origin origin, int& links) {
    CUniqueFd fd(OpenLast(dir, part, origin, O_PATH, 0, links));
    if (!fd) {
        return -1;
    }
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0) {
        return -1;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return fd.Release();
}

// Resolves text from start (from the root when it is absolute) and opens its
// last component with flags.
int Walk(int start, std::string_view text, Origin origin, int flags, mode_t mode, int& links) {
    const std::vector<std::string> parts = NameComponents(text);
    if (origin == Origin::Name && HasParentComponent(parts)) {
        errno = EXDEV;
        return -1;
    }
    CUniqueFd held;
    int at = start;
    if (!text.empty() && text.front() == '/') {
        held.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!held) {
            return -1;
        }
        at = held.Get();
    }
    if (parts.empty()) {
        return OpenLast(at, ".", origin, flags, mode, links);
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        CUniqueFd next(OpenDirectory(at, parts[i], origin, links));
        if (!next) {
            return -1;
        }
        held = std::move(next);
        at = held.Get();
    }
    return OpenLast(at, parts.back(), origin, flags, mode, links);
}

// One openat2 call that follows no link and stays beneath dir. It answers
// for itself when it opens the file or fails before meeting a link; kWalk
// when the walk must decide.
int TryOpenat2(int dir, const std::string& relative, int flags, mode_t mode) {
#ifdef KORVATH_HAVE_OPENAT2
    if (!gOpenat2Allowed.load() || gOpenat2Missing.load()) {
        return kWalk;
    }
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
        return static_cast<int>(fd);
    }
    switch (errno) {
    case ENOSYS:
        gOpenat2Missing = true;
        return kWalk;
    case ELOOP:  // a link on the way
    case EXDEV:  // a way out of dir
    case EPERM:  // a filter that refuses the call
    case EINVAL: // flags it does not take
    case E2BIG:
        return kWalk;
    default:
        return -1;
    }
#else
    (void)dir;
    (void)relative;
    (void)flags;
    (void)mode;
    return kWalk;
#endif
}

} // namespace

int OpenBeneath(const std::string& folder, const std::string& name, int flags, mode_t mode) {
    try {
        if (HasParentComponent(NameComponents(name))) {
            errno = EXDEV;
            return -1;
        }
        CUniqueFd top(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!top) {
            return -1;
        }
        const size_t first = name.find_first_not_of('/');
        const std::string relative = first == std::string::npos ? "." : name.substr(first);
        const int fd = TryOpenat2(top.Get(), relative, flags, mode);
        if (fd != kWalk) {
            return fd;
        }
        int links = kMaxLinks;
        return Walk(top.Get(), relative, Origin::Name, flags, mode, links);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
}

void MakeDirectoriesBeneath(const std::string& folder, const std::string& name) {
    try {
        const std::vector<std::string> parts = NameComponents(name);
        if (HasParentComponent(parts)) {
            return;
        }
        CUniqueFd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        int links = kMaxLinks;
        for (const std::string& part : parts) {
            if (!at) {
                return;
            }
            CUniqueFd next(OpenDirectory(at.Get(), part, Origin::Name, links));
            if (!next && errno == ENOENT) {
                // Another creator may win the race; the entry is looked at again.
                if (::mkdirat(at.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                    return;
                }
                next = CUniqueFd(OpenDirectory(at.Get(), part, Origin::Name, links));
            }
            at = std::move(next);
        }
    } catch (const std::bad_alloc&) {
        // Nothing made: the open that follows fails and reports it.
    }
}

void SetOpenat2Allowed(bool allowed) {
    gOpenat2Allowed = allowed;
}
