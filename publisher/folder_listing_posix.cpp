/*
 * Lists one folder with the standard library and classifies each entry without following links.
 * Trouble with a single entry is recorded in that entry, while trouble with the folder ends the
 * listing.
 */
#include "folder_listing.h"

#include <system_error>

namespace fs = std::filesystem;

bool ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries, std::string& error) {
    entries.clear();
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    // A failed increment also turns the iterator into the end iterator, so failure is checked
    // again after the loop.
    for (; !failure && it != fs::directory_iterator(); it.increment(failure)) {
        FolderEntry entry;
        entry.path = it->path();
        std::error_code entryFailure;
        const fs::file_status status = fs::symlink_status(entry.path, entryFailure);
        if (entryFailure) {
            entry.kind = FolderEntry::EKind::Unreadable;
            entry.error = entryFailure.message();
        } else if (fs::is_symlink(status)) {
            entry.kind = FolderEntry::EKind::Link;
        } else if (fs::is_directory(status)) {
            entry.kind = FolderEntry::EKind::Folder;
        } else if (fs::is_regular_file(status)) {
            entry.kind = FolderEntry::EKind::File;
            // On an error file_size returns the largest uintmax_t value, so size means nothing
            // while error is set.
            entry.size = fs::file_size(entry.path, entryFailure);
            if (entryFailure) {
                entry.error = entryFailure.message();
            }
        }
        entries.push_back(std::move(entry));
    }
    if (failure) {
        error = failure.message();
        return false;
    }
    return true;
}
