#include "save_folder.h"

#include "message_box.h"

#include <vector>

namespace {

constexpr size_t kRememberedMaxLength = 259; // units, the terminator included on Windows

// The folder above an absolute, clean path; "/" above "/".
std::u16string ParentFolder(const std::u16string& folder) {
    const size_t slash = folder.rfind(u'/');
    return slash == 0 || slash == std::u16string::npos ? std::u16string(u"/")
                                                       : folder.substr(0, slash);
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

std::vector<FolderCandidate> LocalFolderCandidates() {
    const std::u16string home = HomeFolder();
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
        CreateFolders(folder);
    }
    if (!absolute || !EnterFolder(folder) || !IsFolderWritable(folder)) {
        report(owner, u"目录访问失败！");
        return false;
    }
    WriteRememberedFolder(folder);
    return true;
}

std::u16string FolderInPicked(const std::u16string& picked) {
    std::u16string folder = picked;
    if (folder.empty() || folder.back() != u'/') {
        folder += u'/';
    }
    return folder + kDefaultFolderName;
}

std::u16string ExpandHomeFolder(const std::u16string& typed) {
    if (typed == u"~" || typed.starts_with(u"~/")) {
        return HomeFolder() + typed.substr(1);
    }
    return typed;
}

std::u16string CleanAbsolutePath(const std::u16string& path) {
    std::vector<std::u16string> parts;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find(u'/', begin);
        if (end == std::u16string::npos) {
            end = path.size();
        }
        const std::u16string part = path.substr(begin, end - begin);
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::u16string clean;
    for (const std::u16string& part : parts) {
        clean += u'/';
        clean += part;
    }
    return clean.empty() ? std::u16string(u"/") : clean;
}

std::u16string BrowseStartFolder(const std::u16string& proposed) {
    const std::u16string expanded = ExpandHomeFolder(proposed);
    if (IsAbsoluteFolder(expanded)) {
        std::u16string folder = CleanAbsolutePath(expanded);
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
