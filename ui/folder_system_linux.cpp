/*
 * Finds the places on Linux where a default save folder may go. FixedDrives walks this process's
 * mount table and keeps the entries that pass the type, read-only, device and access tests;
 * LocalFolderCandidates puts the home folder first and adds those drives that lie on another file
 * system.
 */
#include "folder_system.h"

#include "text.h"

#include <mntent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

namespace {

// Resolves links, which turns the flat /sys/class/block entry into its real place in the device
// tree; empty when the path cannot be resolved.
std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Doubt counts as removable: a device without a sysfs entry or a readable flag is not proposed.
bool IsRemovableDevice(const std::string& device) {
    // /dev/sda1 -> /sys/block/sda/removable; partitions sit below their disk.
    const std::string name = device.substr(device.rfind('/') + 1);
    if (name.empty()) {
        return true;
    }
    std::string disk = CanonicalPath("/sys/class/block/" + name);
    if (disk.empty()) {
        return true;
    }
    // Only a partition's directory holds a file named "partition"; the removable flag sits one
    // level up, with the disk.
    if (::access((disk + "/partition").c_str(), F_OK) == 0) {
        disk = CanonicalPath(disk + "/..");
    }
    std::ifstream removable(disk + "/removable");
    if (!removable) {
        return true;
    }
    std::string flag;
    removable >> flag;
    return flag != "0";
}

bool IsLocalFixedFileSystem(const mntent& entry) {
    static constexpr std::array<const char*, 15> kNotLocal = {
        "nfs",   "nfs4",     "cifs", "smb3",    "smbfs",    "sshfs",   "fuse.sshfs", "tmpfs",
        "ramfs", "devtmpfs", "9p",   "overlay", "squashfs", "iso9660", "udf"};
    // The type is tested before statvfs, because asking a network mount whose server is silent
    // could block.
    for (const char* excluded : kNotLocal) {
        if (std::strcmp(entry.mnt_type, excluded) == 0) {
            return false;
        }
    }
    struct statvfs info {};
    if (::statvfs(entry.mnt_dir, &info) != 0 || (info.f_flag & ST_RDONLY) != 0 ||
        ::hasmntopt(&entry, "ro") != nullptr) {
        return false;
    }
    const std::string device = entry.mnt_fsname;
    // rfind with position 0 is a prefix test: the source must be a device node, which leaves out
    // proc, sysfs and the like.
    return device.rfind("/dev/", 0) == 0 && !IsRemovableDevice(device);
}

struct MountTableCloser {
    void operator()(FILE* table) const { ::endmntent(table); }
};

} // namespace

std::vector<FolderCandidate> FixedDrives() {
    std::vector<FolderCandidate> drives;
    const std::unique_ptr<FILE, MountTableCloser> table(::setmntent("/proc/self/mounts", "r"));
    if (!table) {
        return drives;
    }
    mntent entry{};
    std::array<char, 4096> buffer{};
    // The strings in entry point into buffer and are overwritten by the next round, so root is
    // converted to a string of its own before it is stored.
    while (::getmntent_r(table.get(), &entry, buffer.data(), static_cast<int>(buffer.size()))) {
        if (IsLocalFixedFileSystem(entry) && ::access(entry.mnt_dir, W_OK) == 0) {
            const std::u16string root = Utf8ToUtf16(entry.mnt_dir);
            drives.push_back({root, AvailableBytes(root)});
        }
    }
    return drives;
}

std::vector<FolderCandidate> LocalFolderCandidates() {
    const std::u16string home = HomeFolder();
    // The home is listed even when its free space reads as 0, so the result is never empty.
    std::vector<FolderCandidate> candidates = {{home, AvailableBytes(home)}};
    for (FolderCandidate& drive : FixedDrives()) {
        // The home's own file system is the home: its free space read again a
        // moment later would let the disk's root win or lose by whatever was
        // written in between.
        if (!OnSameFileSystem(drive.root, home)) {
            candidates.push_back(std::move(drive));
        }
    }
    return candidates;
}
