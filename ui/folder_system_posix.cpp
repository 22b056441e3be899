/*
 * The POSIX calls behind the save folder's checks. Paths arrive as UTF-16 and pass through Native
 * to become UTF-8 before a system call sees them. Failures come back as false or 0, and
 * CreateFolders just stops, so callers learn the outcome by checking the folder afterwards.
 */
#include "folder_system.h"

#include "text.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string Native(const std::u16string& path) {
    return Utf16ToUtf8(path);
}

} // namespace

std::u16string HomeFolder() {
    const char* home = std::getenv("HOME");
    std::u16string folder = Utf8ToUtf16(home && *home ? home : "/");
    // Stops at one character so that the root survives: "/home/u//" becomes "/home/u", and "///"
    // becomes "/".
    while (folder.size() > 1 && folder.back() == u'/') {
        folder.pop_back();
    }
    return folder;
}

bool IsAbsoluteFolder(const std::u16string& folder) {
    return FolderRootLength(folder) != 0;
}

char16_t FolderSeparator() {
    return u'/';
}

bool IsFolderSeparator(char16_t unit) {
    return unit == u'/';
}

size_t FolderRootLength(const std::u16string& path) {
    return !path.empty() && path.front() == u'/' ? 1 : 0;
}

bool IsExistingFolder(const std::u16string& path) {
    struct stat status {};
    return !path.empty() && ::stat(Native(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool EnterFolder(const std::u16string& folder) {
    return !folder.empty() && ::chdir(Native(folder).c_str()) == 0;
}

bool IsFolderWritable(const std::u16string& folder) {
    // mkstemp replaces the six X's in place, so pattern afterwards holds the real name that unlink
    // needs.
    std::string pattern = Native(folder) + "/dwtestXXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(pattern.c_str());
    return true;
}

void CreateFolders(const std::u16string& folder) {
    // The search starts at 1 to step over the root's slash. "/a//b/" gives "/a", "/a/", "/a//b"
    // and "/a//b/"; the two that end in a slash are skipped, so mkdir runs for "/a" and "/a//b".
    const std::string path = Native(folder);
    // Every prefix that ends before a separator, then the whole path.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        // An existing parent is no failure. Any other error ends the walk, since the deeper
        // folders could not be made either.
        if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0777) != 0 &&
            errno != EEXIST) {
            return;
        }
        if (end == std::string::npos) {
            return;
        }
    }
}

bool OnSameFileSystem(const std::u16string& a, const std::u16string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(Native(a).c_str(), &first) == 0 && ::stat(Native(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

uint64_t AvailableBytes(const std::u16string& path) {
    struct statvfs info {};
    if (::statvfs(Native(path).c_str(), &info) != 0) {
        return 0;
    }
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize. Both are
    // widened first: 2,000,000 blocks of 4096 bytes are 8,192,000,000, too much for 32 bits.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}
