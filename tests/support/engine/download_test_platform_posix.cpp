/*
 * Makes symbolic links, on request owned by another user, and caps the memory the test process may
 * map.
 */
#include "download_test_support.h"

#include <cstdio>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

bool MakeLink(const std::filesystem::path& link, const std::string& target, bool planted) {
    std::filesystem::create_directories(link.parent_path());
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        return false;
    }
    if (!planted) {
        return true;
    }
    const passwd* nobody = ::getpwnam("nobody");
    // Giving a link away normally takes root's rights; lchown acts on the link itself, not on its
    // target.
    return nobody && nobody->pw_uid != ::geteuid() &&
           ::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
}

void CapAddressSpace(size_t headroom) {
    unsigned long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    // statm begins with the mapped size in pages: 50000 pages of 4096 bytes give 204800000 bytes
    // plus headroom. The hard limit drops too, so an ordinary process cannot raise it again.
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
}
