/*
 * Walks a client folder and sorts what it finds into files for the manifest, excluded paths and
 * problems. ScanClient starts the walk at the root; CScanner's Folder and Entry then call each
 * other down the tree, adding to one shared ClientScan. A problem is recorded and the walk goes
 * on, so one scan reports as many as it can. The check for names that differ only in case needs
 * the complete file list and therefore runs last.
 */
#include "client_scan.h"
#include "path_text.h"

#include "exclude_rules.h"
#include "folder_listing.h"
#include "manifest.h"
#include "text.h"
#include "windows_names.h"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Sizes and offsets in the manifest are 32-bit.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

bool IsValidUtf8(const std::string& bytes) {
    // The downloader turns the name into UTF-16 and back: only a name that
    // survives the round trip unchanged reaches the same path and URL.
    return Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes;
}

// Holds references to the caller's root and scan, so it must not outlive them. A null exclude
// means that nothing is excluded.
struct CScanner {
    const fs::path& root;
    ClientScan& scan;
    const CExcludeRules* exclude;

    void Problem(const std::string& relative, const std::string& why) {
        scan.problems.push_back(DisplayPath(relative) + ": " + why);
    }

    // Lists one folder and passes each entry on with two paths: relative, joined with "/", for
    // messages and exclude rules, and name, with a backslash before every part, for the manifest.
    // A file a.txt in data gets "data/a.txt" and "\data\a.txt".
    void Folder(const fs::path& folder, const std::string& relative, const std::string& name) {
        std::vector<FolderEntry> entries;
        std::string error;
        if (!ListFolder(folder, entries, error)) {
            Problem(relative.empty() ? "." : relative, "the folder cannot be listed: " + error);
            return;
        }
        // Sorting by the bytes of the name makes the result independent of the order in which the
        // folder is listed.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return PathText(a.path.filename()) < PathText(b.path.filename());
        });
        for (const FolderEntry& entry : entries) {
            const std::string leaf = PathText(entry.path.filename());
            Entry(entry, relative.empty() ? leaf : relative + "/" + leaf, name + "\\" + leaf);
        }
    }

    void Entry(const FolderEntry& entry, const std::string& relative, const std::string& name) {
        using EKind = FolderEntry::EKind;
        if (entry.kind == EKind::Unreadable) {
            Problem(relative, "cannot be examined: " + entry.error);
            return;
        }
        // Comes before the link, type and name checks, so a rule can leave out an entry that would
        // otherwise be a problem. An excluded folder is recorded once and never entered.
        if (exclude && exclude->Excludes(relative, entry.kind == EKind::Folder)) {
            scan.excluded.push_back(relative);
            return;
        }
        if (entry.kind == EKind::Link) {
            Problem(relative, "is a symbolic link; the manifest carries regular files only (put "
                              "a copy of what it points to in its place)");
            return;
        }
        if (entry.kind == EKind::Folder) {
            // A folder's name is part of every name below it: refuse it once.
            const std::string problem = NameProblem(PathText(entry.path.filename()), name);
            if (!problem.empty()) {
                Problem(relative, problem);
                return;
            }
            Folder(entry.path, relative, name);
            return;
        }
        // Only regular files get past this point; the remaining checks concern the name and the
        // size.
        if (entry.kind != EKind::File) {
            Problem(relative, "is not a regular file (a device, pipe or socket)");
            return;
        }
        const std::string problem = NameProblem(PathText(entry.path.filename()), name);
        if (!problem.empty()) {
            Problem(relative, problem);
            return;
        }
        if (!entry.error.empty()) {
            Problem(relative, "cannot be examined: " + entry.error);
            return;
        }
        // The largest size accepted is 4294967295 bytes; 4294967296 is refused.
        if (entry.size > kMaxFileSize) {
            Problem(relative, "is " + std::to_string(entry.size) +
                                  " bytes; the manifest's sizes are 32-bit, so a file must be "
                                  "smaller than 4 GiB");
            return;
        }
        scan.files.push_back({name, relative, entry.path, entry.size});
    }
};

// The name as a Windows drive compares it: letters of the common alphabets
// (Latin, Greek, Cyrillic, full-width Latin) in upper case.
std::u16string FoldCase(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& c : folded) {
        // In these ranges the upper-case letter lies 0x20 lower: 0xE9 becomes 0xC9. The division
        // sign 0xF7 has no case, and final sigma 0x3C2 has no upper-case letter at that distance.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
            (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) {
            c = static_cast<char16_t>(c - 0x20);
        } else if (c >= 0x450 && c <= 0x45F) {
            // This Cyrillic run lies 0x50 above its capitals: 0x451 becomes 0x401.
            c = static_cast<char16_t>(c - 0x50);
        } else if (c >= 0xFF41 && c <= 0xFF5A) {
            c = static_cast<char16_t>(c - 0xFF41 + 0xFF21);
        } else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 &&
                   c != 0x149 && c != 0x17F) {
            // Latin Extended-A pairs an upper letter with the lower one after
            // it; in two runs the upper ones are odd.
            const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
            // True only for the lower letter of a pair: odd 0x101 becomes 0x100, and in an
            // odd-upper run even 0x13A becomes 0x139.
            if ((c % 2 == 1) != oddUpper) {
                c = static_cast<char16_t>(c - 1);
            }
        }
    }
    return folded;
}

// Two files whose names differ only in case are one file on a Windows drive,
// where a piece of one would be "repaired" with the other's on every start.
void RefuseCaseTwins(ClientScan& scan) {
    // Each folded name carries its index in scan.files, so the sort can bring equal names together
    // while the original entry stays reachable.
    std::vector<std::pair<std::u16string, size_t>> folded;
    folded.reserve(scan.files.size());
    for (size_t i = 0; i < scan.files.size(); ++i) {
        folded.emplace_back(FoldCase(Utf8ToUtf16(scan.files[i].name)), i);
    }
    std::sort(folded.begin(), folded.end());
    std::vector<bool> twin(scan.files.size(), false);
    // Only neighbours are compared, which is enough after sorting. Three names that fold alike
    // give two problems, first with second and second with third, and all three are marked.
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i].first != folded[i - 1].first) {
            continue;
        }
        const ClientFile& first = scan.files[folded[i - 1].second];
        const ClientFile& second = scan.files[folded[i].second];
        scan.problems.push_back(DisplayPath(first.relative) + " and " +
                                DisplayPath(second.relative) +
                                ": their names differ only in case, and a Windows drive holds "
                                "them as one file");
        twin[folded[i - 1].second] = true;
        twin[folded[i].second] = true;
    }
    // No twin is kept, not even the first, since nothing says which one is meant. The other files
    // stay in scan order.
    std::vector<ClientFile> kept;
    for (size_t i = 0; i < scan.files.size(); ++i) {
        if (!twin[i]) {
            kept.push_back(std::move(scan.files[i]));
        }
    }
    scan.files = std::move(kept);
}

} // namespace

// Returns the first objection as a phrase that fits after "path: ", or an empty string when there
// is none. The UTF-8 check comes first because the later checks work on the UTF-16 form. The
// characters are checked in leaf alone; name, the whole manifest path, goes to IsSafeName.
std::string NameProblem(const std::string& leaf, const std::string& name) {
    if (!IsValidUtf8(leaf)) {
        return "its name is not valid UTF-8, which the manifest is written in";
    }
    for (const char raw : leaf) {
        const auto c = static_cast<unsigned char>(raw);
        if (c == ',') {
            return "its name holds a comma, which separates the manifest's fields";
        }
        if (c == '\r' || c == '\n') {
            return "its name holds a line end, which ends the manifest's line";
        }
        if (c < 0x20 || c == 0x7F) {
            return "its name holds a control character, which Windows does not allow in file "
                   "names";
        }
        if (c == '\\') {
            return "its name holds a backslash, which the manifest uses between folders";
        }
    }
    if (!IsSafeName(Utf8ToUtf16(name))) {
        return "the downloader refuses its name (a colon, or a path that would leave the save "
               "folder)";
    }
    // A client is made for Windows players, wherever the tool runs.
    if (const char* why = WindowsNameProblem(Utf8ToUtf16(leaf))) {
        return std::string("a Windows drive cannot hold its name: it has ") + why;
    }
    return {};
}

// Makes a path printable on one line. Control bytes are escaped, a line feed becoming \x0A. Bytes
// from 0x80 up stay as they are when the whole string is valid UTF-8; otherwise each of them is
// escaped, even those that belong to well-formed characters.
std::string DisplayPath(const std::string& bytes) {
    const bool valid = IsValidUtf8(bytes);
    std::string shown;
    for (const char raw : bytes) {
        const auto c = static_cast<unsigned char>(raw);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !valid)) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            shown += escaped;
        } else {
            shown += raw;
        }
    }
    return shown;
}

ClientScan ScanClient(const fs::path& root, const CExcludeRules* exclude) {
    ClientScan scan;
    CScanner scanner{root, scan, exclude};
    // The root gets empty paths: its own name is neither checked nor made part of any entry's
    // name.
    scanner.Folder(root, "", "");
    RefuseCaseTwins(scan);
    return scan;
}
