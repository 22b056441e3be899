/*
 * Turns a client folder into a manifest: arguments are parsed, exclude rules gathered, the folder
 * scanned, the pieces planned and hashed, and the text written. Bad arguments, unreadable files
 * and an oversized manifest are refused before any hashing, since that step has to read the files'
 * whole content. The records made by the plan are handed on to hashing, then to the text, then to
 * the check that parses the text back, so these steps cannot change places. A dry run shares the
 * path as far as the size check and then prints the listing instead.
 */
#include "create_command.h"
#include "path_text.h"

#include "atomic_file.h"
#include "client_scan.h"
#include "exclude_rules.h"
#include "manifest.h"
#include "manifest_listing.h"
#include "manifest_writer.h"
#include "piece_hasher.h"
#include "progress_display.h"
#include "small_file.h"
#include "source_reader.h"
#include "text.h"
#include "tool_arguments.h"

#include <algorithm>
#include <cinttypes>

namespace fs = std::filesystem;

// A const at namespace scope is private to its source file unless declared extern; the declaration
// in create_command.h gives this one external linkage, so that include has to stay. The limits and
// defaults quoted here (256MiB, 1MiB, Current.txt) are repeated as literals in the code below and
// have to be changed together with it.
const char kCreateHelp[] =
    R"(Usage: korvath-manifest create CLIENT_FOLDER --base-url URL [--piece-size SIZE]
                               [-o FILE] [--threads N] [--exclude PATTERN]...
                               [--exclude-from FILE] [--dry-run] [-q]

Writes the manifest (the download list) of every file below CLIENT_FOLDER.

  --base-url URL     where the files are served: a file's URL is URL followed by
                     its path in the folder (http:// or https://, no '/' at the
                     end)
  --piece-size SIZE  bytes per piece, as a number or with K, KiB, M, MiB, G or
                     GiB (all powers of 1024); from 64KiB to 256MiB, default
                     1MiB; a warning unless it is a power of two
  -o, --output FILE  the manifest to write, '-' for standard output; default
                     Current.txt (not inside CLIENT_FOLDER)
  --threads N        threads that compute the digests; default 0, one per core
                     (at most 8)
  --exclude PATTERN  leave out the entries PATTERN matches; may be repeated
  --exclude-from FILE
                     leave out what the patterns in FILE match, one a line
                     ('#' begins a comment line; '-': standard input)
  --dry-run          print the listing the manifest would have, as show prints
                     it, and each entry left out; hash and write nothing
  -q, --quiet        no progress and no closing line; errors and warnings only

Patterns are shell-style: '*' and '?' match any characters but '/', "[a-z]"
and "[!a-z]" one of a set, '\' takes the next character literally. One
without '/' is tried on each entry's own name at any depth (.git, *~,
Thumbs.db); one with a '/' on its whole path below CLIENT_FOLDER
(Data/*.log); a trailing '/' matches folders only. A folder left out takes
everything below it along, and what is left out is neither listed nor
examined: the manifest lists what was kept.

A file's name is its path in the folder with backslashes, beginning with one;
the files are listed by path, a folder's files together. Empty files are
listed, empty folders are not. Nothing is written when any entry cannot be
published, and every such entry is named with its reason: a symbolic link or
a special file (links are not followed, so the manifest lists exactly what
the folder holds), a name that is not UTF-8 or holds a comma, a line end, a
control character, a backslash or a colon, a name a Windows drive cannot hold
(CON, PRN, AUX, NUL, COM1-9 or LPT1-9 with any extension, a dot or a space at
its end, one of < > " | ? *), two names that differ only in case, a file of
4 GiB or more, or a file that cannot be read.

The manifest goes to a temporary file beside FILE that is renamed over it
once complete, so FILE is never left half written. While the digests are
computed, a progress bar is drawn when standard error is a terminal;
otherwise one line at the end says what was written.

Exit codes: 0 written; 1 no file to publish (a warning, nothing written);
2 an error (nothing written).
)";

namespace {

// 256 * 1024 * 1024 is 268435456, which fits a uint32_t. The error message in RunCreate spells
// this bound as the text "256MiB" rather than deriving it from here.
constexpr uint32_t kMaxPieceSize = 256u * 1024 * 1024;
constexpr size_t kExcludeFileMaxBytes = 1024 * 1024;
constexpr unsigned kManifestMode = 0644;

// Whether path would lie inside folder, once both are resolved.
bool LiesInside(const fs::path& path, const fs::path& folder) {
    // The output usually does not exist yet, so it is resolved with weakly_canonical, which
    // accepts a missing tail; the folder must exist and gets the strict canonical.
    std::error_code error;
    const fs::path target = fs::weakly_canonical(fs::absolute(path, error), error);
    const fs::path root = fs::canonical(folder, error);
    if (error) {
        return false;
    }
    // Comparing whole components avoids the false match of a string prefix: for the root
    // /srv/client, /srv/client/out/Current.txt is inside, while /srv/client2/Current.txt differs
    // at "client2". A path that equals the root counts as inside too.
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (t == target.end() || *t != *r) {
            return false;
        }
    }
    return true;
}

// What the downloader will read back must be what was meant.
bool ReadsBack(const std::string& text, const std::string& baseUrl,
               const std::vector<FileRecord>& records) {
    // The parser is given a copy that ends in a NUL, which the manifest text itself does not
    // carry.
    std::vector<char> terminated(text.begin(), text.end());
    terminated.push_back('\0');
    std::u16string parsedBase;
    std::vector<FileRecord> parsed;
    // The parser yields the base URL as UTF-16, so the expected one is converted before comparing.
    // The record counts must agree before the loop below may index both lists with the same i; the
    // piece counts are checked in the same way further down.
    if (ParseManifest(terminated, parsedBase, parsed) != 0 || parsedBase != Utf8ToUtf16(baseUrl) ||
        parsed.size() != records.size()) {
        return false;
    }
    for (size_t i = 0; i < parsed.size(); ++i) {
        const FileRecord& a = parsed[i];
        const FileRecord& b = records[i];
        if (a.name != b.name || a.size != b.size || a.pieces.size() != b.pieces.size()) {
            return false;
        }
        for (size_t k = 0; k < a.pieces.size(); ++k) {
            if (a.pieces[k].first != b.pieces[k].first || a.pieces[k].last != b.pieces[k].last ||
                a.pieces[k].digest != b.pieces[k].digest) {
                return false;
            }
        }
    }
    return true;
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 1048576 gives
// "1MiB", 1572864 gives "1536KiB" and 1000 gives "1000 bytes".
std::string SizeText(uint32_t bytes) {
    if (bytes % (1024 * 1024) == 0) {
        return std::to_string(bytes / (1024 * 1024)) + "MiB";
    }
    if (bytes % 1024 == 0) {
        return std::to_string(bytes / 1024) + "KiB";
    }
    return std::to_string(bytes) + " bytes";
}

// The patterns of every --exclude and --exclude-from; false when one cannot
// be used (the message is written).
bool ReadExcludes(const CToolArguments& arguments, ToolContext& context, CExcludeRules& rules) {
    std::string error;
    for (const std::string& pattern : arguments.Values("--exclude")) {
        if (!rules.Add(pattern, error)) {
            Fail(context, "create: --exclude " + DisplayPath(pattern) + ": " + error);
            return false;
        }
    }
    // Files are read after all --exclude patterns whatever their order on the command line. That
    // does not change the result, because an entry is left out as soon as one rule matches and no
    // rule can bring it back.
    for (const std::string& file : arguments.Values("--exclude-from")) {
        std::string text;
        // The || stops at the first failure, so error holds the reason of the step that failed,
        // either reading the input or parsing one of its lines.
        if (!ReadSmallInput(file, context.in, kExcludeFileMaxBytes, text, error) ||
            !rules.AddLines(text, error)) {
            Fail(context, "create: --exclude-from " + DisplayPath(InputName(file)) + ": " + error);
            return false;
        }
    }
    return true;
}

std::string Summary(const std::string& output, const std::vector<FileRecord>& records,
                    uint64_t totalBytes, double seconds) {
    size_t pieces = 0;
    for (const FileRecord& record : records) {
        pieces += record.pieces.size();
    }
    char timing[96];
    // A run too short to measure has zero seconds; the rate is then reported as 0 instead of
    // dividing by zero.
    const double rate = seconds > 0 ? static_cast<double>(totalBytes) / seconds : 0;
    std::snprintf(timing, sizeof(timing), "hashed in %.1f s (%s/s)", seconds,
                  FormatBytes(static_cast<uint64_t>(rate)).c_str());
    return "korvath-manifest: wrote " + output + ": " + std::to_string(records.size()) +
           " files, " + std::to_string(pieces) + " pieces, " + FormatBytes(totalBytes) + ", " +
           timing;
}

} // namespace

// Checks run from cheap to expensive: arguments, then the folder, then each file, then the
// manifest's size, and only then the hashing. A new check belongs before display.Begin if it can
// be made without digests.
int RunCreate(const std::vector<std::string>& args, ToolContext& context) {
    CToolArguments arguments;
    std::string error;
    if (!arguments.Parse(args,
                         {{"--base-url"},
                          {"--piece-size"},
                          {"--output", "-o"},
                          {"--threads"},
                          {"--exclude"},
                          {"--exclude-from"}},
                         error, {"--dry-run"})) {
        return Fail(context, "create: " + error + " (see korvath-manifest create --help)");
    }
    // Help is answered before the folder and the base URL are demanded, so "create --help" works
    // on its own.
    if (arguments.help) {
        std::fputs(kCreateHelp, context.out);
        return kExitOk;
    }
    // Quiet may already be set in the context; the option can only switch it on, not off.
    context.quiet = context.quiet || arguments.quiet;
    const bool dryRun = arguments.Flag("--dry-run");
    if (arguments.positional.size() != 1) {
        return Fail(context, "create: give one CLIENT_FOLDER (see korvath-manifest create --help)");
    }
    const std::optional<std::string> baseUrl = arguments.Value("--base-url");
    if (!baseUrl) {
        return Fail(context, "create: --base-url URL is required (see korvath-manifest create "
                             "--help)");
    }
    const std::string urlProblem = BaseUrlProblem(*baseUrl);
    if (!urlProblem.empty()) {
        return Fail(context, "create: " + urlProblem);
    }
    const std::string pieceText = arguments.Value("--piece-size").value_or("1MiB");
    const std::optional<uint32_t> pieceSize = ParseByteSize(pieceText);
    // The optional is tested first, because the comparisons after it dereference it.
    if (!pieceSize || *pieceSize < context.minPieceSize || *pieceSize > kMaxPieceSize) {
        return Fail(context, "create: --piece-size must be from " + SizeText(context.minPieceSize) +
                                 " to 256MiB, such as 1MiB");
    }
    // A power of two has a single bit set, and subtracting one clears it and sets all bits below,
    // so the AND is zero: 0x100000 & 0x0FFFFF is 0. For 3MiB, 0x300000 & 0x2FFFFF leaves 0x200000
    // and the warning is given, but the run goes on.
    if ((*pieceSize & (*pieceSize - 1)) != 0) {
        Explain(context, "create: warning: --piece-size " + pieceText + " (" +
                             std::to_string(*pieceSize) +
                             " bytes) is not a power of two; pieces then end in the middle of the "
                             "disk's blocks (1MiB or 4MiB are usual)");
    }
    const std::optional<unsigned> threads =
        ParseThreads(arguments.Value("--threads").value_or("0"));
    if (!threads) {
        return Fail(context, "create: --threads must be a number (0: one per core)");
    }
    CExcludeRules exclude;
    // ReadExcludes has already written its message, so only the exit code is returned here.
    if (!ReadExcludes(arguments, context, exclude)) {
        return kExitError;
    }
    const fs::path root = PathFromText(arguments.positional[0]);
    const fs::path output = PathFromText(arguments.Value("--output").value_or("Current.txt"));
    const bool toOutput = PathText(output) == "-";
    const std::string outputName = toOutput ? "standard output" : DisplayPath(PathText(output));
    std::error_code status;
    const fs::file_status rootStatus = fs::status(root, status);
    // A missing path also sets the error code, so this test has to come before the one on status;
    // otherwise the user would get the general "cannot be examined" message.
    if (rootStatus.type() == fs::file_type::not_found) {
        return Fail(context, "create: " + DisplayPath(PathText(root)) + ": no such folder");
    }
    if (status) {
        return Fail(context, "create: " + DisplayPath(PathText(root)) +
                                 ": cannot be examined: " + status.message());
    }
    if (!fs::is_directory(rootStatus)) {
        return Fail(context, "create: " + DisplayPath(PathText(root)) + ": not a folder");
    }
    // Standard output is no file in the folder and a dry run writes none, so neither can make the
    // manifest list itself.
    if (!toOutput && !dryRun && LiesInside(output, root)) {
        return Fail(context, "create: " + DisplayPath(PathText(output)) +
                                 " lies inside the client folder, so the manifest would list "
                                 "itself; write it elsewhere");
    }

    ClientScan scan = ScanClient(root, &exclude);
    CSourceReader realReader;
    CSourceReader& reader = context.reader ? *context.reader : realReader;
    // Every unreadable file is named now rather than one at a time after hashing.
    for (const ClientFile& file : scan.files) {
        std::string reason;
        // Opening is the test, and no content is read. Failures join the scan's own problems, so
        // one run reports both kinds together. The same reader is later used for hashing.
        if (!reader.Open(file.path, reason)) {
            scan.problems.push_back(DisplayPath(file.relative) + ": cannot be read: " + reason);
        }
        reader.Close();
    }
    // The names left out are printed before the problems are judged, so a dry run shows them even
    // when it then fails.
    if (dryRun) {
        for (const std::string& left : scan.excluded) {
            Note(context, "create: leaves out " + DisplayPath(left));
        }
    }
    if (!scan.problems.empty()) {
        for (const std::string& problem : scan.problems) {
            Explain(context, "create: " + problem);
        }
        return Fail(context, "create: " + std::to_string(scan.problems.size()) +
                                 (scan.problems.size() == 1 ? " entry" : " entries") +
                                 " cannot be published; nothing was written");
    }
    // Reached only when there are no problems, so an empty list means the folder is empty or the
    // patterns took everything. The count of entries left out tells the user which; a folder left
    // out counts as one entry.
    if (scan.files.empty()) {
        const size_t left = scan.excluded.size();
        Explain(context, "create: warning: " + DisplayPath(PathText(root)) +
                             " holds no file to publish" +
                             (left == 0 ? std::string()
                                        : " (the patterns leave out " + std::to_string(left) +
                                              (left == 1 ? " entry)" : " entries)")) +
                             "; nothing was written");
        return kExitNothingToPublish;
    }
    if (!scan.excluded.empty() && !dryRun) {
        Note(context, "create: left out " + std::to_string(scan.excluded.size()) +
                          (scan.excluded.size() == 1 ? " entry" : " entries") +
                          " that the patterns match (--dry-run names them)");
    }

    uint64_t totalBytes = 0;
    for (const ClientFile& file : scan.files) {
        totalBytes += file.size;
    }
    CProgressDisplay display(context.err, context.errIsTerminal && !context.quiet,
                             context.errColumns, context.seconds);
    CPieceHasher hasher(reader, *pieceSize, *threads);
    // The callback keeps a reference to display, which is declared before hasher and therefore
    // destroyed after it.
    hasher.onProgress = [&display](uint64_t done) { display.Update(done); };
    std::vector<FileRecord> records = hasher.Plan(scan.files);
    // The size is worked out from the planned records, before Hash has run. This lets a manifest
    // too large for the downloader be refused without reading the client's content, and in a dry
    // run as well.
    const size_t manifestSize = ManifestSize(*baseUrl, records);
    if (manifestSize > kManifestMaxBytes) {
        return Fail(context, "create: the manifest would be " + FormatBytes(manifestSize) +
                                 ", more than the " + FormatBytes(kManifestMaxBytes) +
                                 " the downloader reads; choose a larger --piece-size");
    }
    if (dryRun) {
        PrintManifestListing(context.out, *baseUrl, records);
        std::fflush(context.out);
        return kExitOk;
    }
    display.Begin(totalBytes);
    const bool hashed = hasher.Hash(scan.files, records, error);
    // Taken straight after hashing, so the time and rate in the summary leave out building,
    // checking and writing the manifest. The failure branch comes after it and does not use the
    // value.
    const double seconds = display.Elapsed();
    if (!hashed) {
        display.End("korvath-manifest: create: " + error + "; nothing was written");
        return kExitError;
    }

    const std::string text = ManifestText(*baseUrl, records);
    // The text must have exactly the length predicted before hashing, and must parse back to the
    // same URL, names, sizes, piece ranges and digests. Both checks come before the output is
    // touched, so a failure leaves an existing manifest as it was.
    if (text.size() != manifestSize || !ReadsBack(text, *baseUrl, records)) {
        display.End("korvath-manifest: create: the manifest does not read back as written; "
                    "nothing was written");
        return kExitError;
    }
    const bool written = toOutput ? WriteToStream(context.out, text, error)
                                  : WriteFileAtomically(output, text, kManifestMode, true, error);
    if (!written) {
        display.End("korvath-manifest: create: " + outputName + ": " + error);
        return kExitError;
    }
    // The closing line is dropped when quiet, whereas the failures above call End regardless, so
    // errors are still shown.
    if (!context.quiet) {
        display.End(Summary(outputName, records, totalBytes, seconds));
    }
    fs::path signature = output;
    // += appends to the file name without a separator, giving Current.txt.sig; /= would make a
    // path below Current.txt. The check comes after the write, when the existing signature no
    // longer goes with the file beside it. It only warns, and the exit code stays that of success.
    signature += ".sig";
    if (!toOutput && fs::exists(signature, status)) {
        Explain(context, "create: warning: " + DisplayPath(PathText(signature)) +
                             " belongs to the manifest before this one: sign the new one");
    }
    return kExitOk;
}
