/*
 * Runs the machine's own packaging tools (cpack, dpkg, lintian, ldd, readelf, man) as shell
 * commands and turns their output into values the package tests compare. The paths from
 * MakePackages go on to DebField, CScratchRoot::Install and LintianComplaints. A Depends field
 * goes through DependedOn into UncoveredLibraries, which holds it against the packages that own
 * the linked libraries here, in the machine's own database and not the scratch copy. File paths
 * pass through ShellQuote, while field names and extra cpack arguments enter the command as they
 * stand.
 */
#include "package_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The packages that own files, as dpkg knows them (one query, it reads every
// file list). Each file is tried with and without /usr in front, since /lib is
// /usr/lib here; a file no package owns is left out.
std::map<fs::path, std::string> Owners(const std::vector<fs::path>& files) {
    std::map<fs::path, std::vector<std::string>> candidates;
    std::string arguments;
    for (const fs::path& file : files) {
        // The linker often names a symbolic link and the package may list only its target, so both
        // are looked up.
        for (const fs::path& form : {file, fs::weakly_canonical(file)}) {
            const std::string text = form.string();
            // For /lib/a.so this also tries /usr/lib/a.so, and the reverse; substr(4) drops "/usr"
            // and keeps the slash after it.
            for (const std::string& candidate :
                 {text, text.rfind("/usr/", 0) == 0 ? text.substr(4) : "/usr" + text}) {
                candidates[file].push_back(candidate);
                arguments += " " + ShellQuote(candidate);
            }
        }
    }
    // Lines "package[:arch][, other]: /path".
    std::map<std::string, std::string> owner;
    // Many candidates are expected to miss, so dpkg-query's complaints are dropped and its exit
    // code is ignored.
    std::istringstream lines(RunCommand("dpkg-query --search" + arguments + " 2>/dev/null").second);
    for (std::string line; std::getline(lines, line);) {
        const size_t split = line.find(": /");
        // In "zlib1g:amd64: /usr/lib/z.so" the split falls on the colon before the path, not the
        // one before the architecture; the owner is "zlib1g". Of several packages sharing a path,
        // the first is kept.
        if (split != std::string::npos) {
            owner[line.substr(split + 2)] = line.substr(0, line.find_first_of(":,"));
        }
    }
    std::map<fs::path, std::string> owners;
    for (const auto& [file, forms] : candidates) {
        // The first form with an owner wins, the path as given before its resolved target.
        for (const std::string& form : forms) {
            if (owner.count(form)) {
                owners[file] = owner[form];
                break;
            }
        }
    }
    return owners;
}

} // namespace

// A single quote can't be escaped inside single quotes, so each one closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string TrimText(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Empty parts in the middle are kept, but an empty text gives no parts and a separator at the end
// adds none.
std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        parts.push_back(TrimText(part));
    }
    return parts;
}

// "libc6 (>= 2.34), a | b:any" gives a, b and libc6: each name ends at the first space, bracket or
// colon.
std::set<std::string> DependedOn(const std::string& depends) {
    std::set<std::string> names;
    for (const std::string& entry : SplitText(depends, ',')) {
        for (const std::string& alternative : SplitText(entry, '|')) {
            std::string name = alternative.substr(0, alternative.find_first_of(" (:"));
            if (!name.empty()) {
                names.insert(name);
            }
        }
    }
    return names;
}

std::string DebField(const fs::path& deb, const std::string& name) {
    return TrimText(RunCommand("dpkg-deb --field " + ShellQuote(deb.string()) + " " + name).second);
}

std::string MachineArchitecture() {
    return TrimText(RunCommand("dpkg --print-architecture").second);
}

// error is written only on failure, so callers hand in an empty string and test it afterwards. Any
// .deb already in out is counted too; give each call a folder of its own.
std::map<std::string, fs::path> MakePackages(const fs::path& build, const fs::path& out,
                                             const std::string& extra, std::string& error) {
    const auto [packed, log] =
        RunCommand("cpack --config " + ShellQuote((build / "CPackConfig.cmake").string()) +
                   " -G DEB -B " + ShellQuote(out.string()) + " " + extra + " 2>&1");
    std::map<std::string, fs::path> debs;
    // With an error code, a folder cpack never made reads as empty instead of throwing, and the
    // failure below reports the log.
    std::error_code noFolder;
    for (const auto& entry : fs::directory_iterator(out, noFolder)) {
        if (entry.path().extension() == ".deb") {
            debs[DebField(entry.path(), "Package")] = entry.path();
        }
    }
    if (packed != 0 || debs.empty()) {
        error = "cpack failed:\n" + log;
        debs.clear();
    }
    return debs;
}

// The root must be fresh: copy_file throws when its target exists, so a second object on the same
// folder fails.
CScratchRoot::CScratchRoot(const fs::path& root) : root(root), admin(root / "var/lib/dpkg") {
    for (const char* folder : {"info", "updates", "triggers"}) {
        fs::create_directories(admin / folder);
    }
    const fs::path system = "/var/lib/dpkg";
    for (const char* file : {"status", "diversions"}) {
        if (fs::exists(system / file)) {
            fs::copy_file(system / file, admin / file);
        }
    }
    // The .list files tell dpkg which paths each installed package owns; without them it could not
    // notice a file conflict.
    for (const auto& entry : fs::directory_iterator(system / "info")) {
        if (entry.path().extension() == ".list") {
            fs::copy_file(entry.path(), admin / "info" / entry.path().filename());
        }
    }
}

// All files go into one dpkg call, so a package may depend on another in the same list.
int CScratchRoot::Install(const std::vector<fs::path>& debs, std::string& log) const {
    std::string files;
    for (const fs::path& deb : debs) {
        files += " " + ShellQuote(deb.string());
    }
    int code = 0;
    // dpkg looks for helpers such as ldconfig on the PATH and stops without them, and an ordinary
    // user's PATH may lack the sbin folders.
    std::tie(code, log) =
        RunCommand("PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg --root=" + ShellQuote(root.string()) +
                   " --admindir=" + ShellQuote(admin.string()) +
                   " --log=" + ShellQuote((root / "dpkg.log").string()) +
                   " --force-not-root --no-triggers --install" + files + " 2>&1");
    return code;
}

std::string CScratchRoot::Status(const std::string& package) const {
    // The single quotes keep the shell from expanding ${Status} itself.
    return RunCommand("dpkg-query --admindir=" + ShellQuote(admin.string()) +
                      " --show --showformat='${Status}' " + ShellQuote(package))
        .second;
}

std::vector<fs::path> CScratchRoot::Programs() const {
    std::vector<fs::path> programs;
    std::error_code noFolder;
    for (const auto& entry : fs::directory_iterator(Usr("bin"), noFolder)) {
        programs.push_back(entry.path());
    }
    // Directory order is unspecified, and the tests compare the whole list.
    std::sort(programs.begin(), programs.end());
    return programs;
}

std::vector<std::string> LintianComplaints(const std::vector<fs::path>& debs, std::string& all) {
    std::string files;
    for (const fs::path& deb : debs) {
        files += " " + ShellQuote(deb.string());
    }
    int code = 0;
    std::tie(code, all) = RunCommand("lintian --display-info --display-experimental --pedantic "
                                     "--fail-on error,warning" +
                                     files + " 2>&1");
    std::vector<std::string> complaints;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) {
            complaints.push_back(line);
        }
    }
    // Exit code 1 is a complaint, anything else lintian not running at all.
    if ((code != 0 && complaints.empty()) || code > 1) {
        // A failed run thus never looks like an empty list of complaints. Exit code 2 adds this
        // line even after "E: " lines.
        complaints.push_back("lintian failed with exit code " + std::to_string(code));
    }
    return complaints;
}

std::vector<std::string> UncoveredLibraries(const fs::path& program,
                                            const std::set<std::string>& depends) {
    std::vector<std::string> problems;
    // Where the dynamic linker finds each library on this machine.
    std::map<std::string, fs::path> found;
    std::istringstream ldd(RunCommand("ldd " + ShellQuote(program.string())).second);
    // "libz.so.1 => not found" fails to match, as a path must follow the arrow, so the library
    // stays out of found.
    const std::regex mapped(R"(^\s*(\S+) => (/\S+) \(0x[0-9a-f]+\)$)");
    const std::regex direct(R"(^\s*(/\S+) \(0x[0-9a-f]+\)$)");
    for (std::string line; std::getline(ldd, line);) {
        std::smatch match;
        if (std::regex_match(line, match, mapped)) {
            found[match[1]] = match[2].str();
        } else if (std::regex_match(line, match, direct)) {
            // The dynamic linker is listed by its full path, but a NEEDED entry holds the bare
            // file name, hence this key.
            found[fs::path(match[1].str()).filename().string()] = match[1].str();
        }
    }
    // ldd also lists libraries of libraries; the NEEDED entries are the program's own, and only
    // those must be covered.
    std::istringstream dynamic(
        RunCommand("readelf --dynamic --wide " + ShellQuote(program.string())).second);
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[(.+)\])");
    std::vector<std::string> libraries;
    for (std::string line; std::getline(dynamic, line);) {
        std::smatch match;
        if (std::regex_search(line, match, needed)) {
            libraries.push_back(match[1]);
            if (!found.count(match[1])) {
                problems.push_back(match[1].str() + " not found");
            }
        }
    }
    // Without this, a readelf that printed nothing would pass as full coverage.
    if (libraries.empty()) {
        problems.push_back("links no library?");
    }
    std::vector<fs::path> files;
    for (const std::string& library : libraries) {
        files.push_back(found[library]);
    }
    const std::map<fs::path, std::string> owners = Owners(files);
    for (const std::string& library : libraries) {
        const auto owner = owners.find(found[library]);
        if (owner == owners.end()) {
            problems.push_back(found[library].string() + " belongs to no package");
        } else if (!depends.count(owner->second)) {
            // Being pulled in through another dependency is not enough; the owner must be in
            // Depends itself.
            problems.push_back("links " + library + " of " + owner->second +
                               ", which Depends does not name");
        }
    }
    return problems;
}

ManualPage ReadManualPage(const fs::path& page) {
    ManualPage manual;
    const std::string command = "MANWIDTH=80 man --warnings -l " + ShellQuote(page.string());
    std::tie(manual.code, manual.text) = RunCommand(command + " 2>/dev/null");
    // The order matters: errors go to the captured output first, then the page text is discarded.
    // Reversed, both would be lost.
    manual.complaints = RunCommand(command + " 2>&1 >/dev/null").second;
    return manual;
}
