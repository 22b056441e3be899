/*
 * Picks, checks and remembers the folder that downloads are saved in, and does the path arithmetic
 * this needs. A remembered folder and a newly committed one pass the same three tests: absolute,
 * can be entered, writable. Both routes change the process's current folder as a side effect. The
 * path helpers work on text alone, apart from asking for the home folder, while BrowseStartFolder
 * combines them with existence checks on disk.
 */
#include "save_folder.h"

#include "message_box.h"

#include <vector>

namespace {

constexpr size_t kRememberedMaxLength = 259; // units, the terminator included on Windows

// The folder above an absolute, clean path; a root above itself.
std::u16string ParentFolder(const std::u16string& folder) {
    const size_t rootLength = FolderRootLength(folder);
    // Scans back to just after the last separator, then drops that separator too: "/a/b" gives
    // "/a". For "/a" the scan stops at the root length, so the root "/" is kept whole.
    size_t separator = folder.size();
    while (separator > rootLength && !IsFolderSeparator(folder[separator - 1])) {
        --separator;
    }
    return folder.substr(0, separator > rootLength ? separator - 1 : rootLength);
}

} // namespace

std::optional<std::u16string> LoadRememberedFolder() {
    const std::optional<std::u16string> folder = ReadRememberedFolder();
    if (!folder || folder->size() >= kRememberedMaxLength || !IsAbsoluteFolder(*folder)) {
        return std::nullopt;
    }
    // A relative folder would be resolved against whichever folder is current,
    // and entering it changes that: the check and the files would go elsewhere.
    if (!EnterFolder(*folder) || !IsFolderWritable(*folder)) {
        return std::nullopt;
    }
    return folder;
}

std::u16string ChooseFolderFrom(const std::vector<FolderCandidate>& candidates,
                                const std::u16string& home) {
    uint64_t best = 0;
    const FolderCandidate* chosen = nullptr;
    for (const FolderCandidate& candidate : candidates) {
        if (candidate.availableBytes > best) {
            best = candidate.availableBytes;
            chosen = &candidate;
        }
    }
    return FolderInPicked(chosen ? chosen->root : home);
}

std::u16string ChooseDefaultFolder() {
    return ChooseFolderFrom(LocalFolderCandidates(), HomeFolder());
}

void ShowFolderError(WindowHandle owner, const std::u16string& text) {
    ShowErrorMessage(owner, u"Korvath", text);
}

bool CommitFolder(const std::u16string& folder, WindowHandle owner,
                  const FolderErrorReporter& report) {
    const bool absolute = IsAbsoluteFolder(folder);
    if (absolute) {
        // The outcome is judged by the entering and write checks below, not by this call.
        CreateFolders(folder);
    }
    if (!absolute || !EnterFolder(folder) || !IsFolderWritable(folder)) {
        report(owner, u"目录访问失败！");
        return false;
    }
    // Written only after every check has passed, so a refused folder leaves the remembered one
    // untouched.
    WriteRememberedFolder(folder);
    return true;
}

std::u16string FolderInPicked(const std::u16string& picked) {
    std::u16string folder = picked;
    if (folder.empty() || !IsFolderSeparator(folder.back())) {
        folder += FolderSeparator();
    }
    return folder + kDefaultFolderName;
}

std::u16string ExpandHomeFolder(const std::u16string& typed) {
    if (typed == u"~" || (typed.size() > 1 && typed[0] == u'~' && IsFolderSeparator(typed[1]))) {
        // The separator after "~" is kept and joins the two parts. A name such as "~bob" does not
        // match and stays as typed.
        return HomeFolder() + typed.substr(1);
    }
    return typed;
}

std::u16string CleanAbsolutePath(const std::u16string& path) {
    const size_t rootLength = FolderRootLength(path);
    std::vector<std::u16string> parts;
    // Repeated and trailing separators yield empty parts, which are skipped below.
    for (size_t begin = rootLength; begin <= path.size();) {
        size_t end = begin;
        while (end < path.size() && !IsFolderSeparator(path[end])) {
            ++end;
        }
        const std::u16string part = path.substr(begin, end - begin);
        if (part == u"..") {
            // A ".." with nothing left to remove is dropped, so the path cannot climb above its
            // root: "/../a" becomes "/a".
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::u16string clean = path.substr(0, rootLength);
    for (char16_t& unit : clean) {
        if (IsFolderSeparator(unit)) {
            unit = FolderSeparator();
        }
    }
    for (const std::u16string& part : parts) {
        if (!clean.empty() && !IsFolderSeparator(clean.back())) {
            clean += FolderSeparator();
        }
        clean += part;
    }
    return clean;
}

std::u16string BrowseStartFolder(const std::u16string& proposed) {
    const std::u16string expanded = ExpandHomeFolder(proposed);
    if (IsAbsoluteFolder(expanded)) {
        std::u16string folder = CleanAbsolutePath(expanded);
        // ParentFolder returns a root unchanged, which ends the loop. If the proposed folder is
        // itself a root, the body never runs and the home folder is used.
        for (std::u16string above = ParentFolder(folder); above != folder;
             above = ParentFolder(folder)) {
            folder = above;
            if (IsExistingFolder(folder)) {
                return folder;
            }
        }
    }
    return HomeFolder();
}
