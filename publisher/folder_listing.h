#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One entry of a folder as the platform reports it, without following links.
struct FolderEntry {
    enum class EKind { File, Folder, Link, Other, Unreadable };

    std::filesystem::path path; // the folder's path joined with the entry's name
    EKind kind = EKind::Other;
    uint64_t size = 0; // File only
    std::string error; // Unreadable: why; File: why its size is unknown, if it is
};

// The entries of folder in no particular order, "." and ".." left out. A
// symbolic link, junction or other reparse point is reported as Link. False,
// with error set, when the folder itself cannot be listed.
bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries,
                std::string& error);
