#include "create_command.h"
#include "path_text.h"

#include "atomic_file.h"
#include "client_scan.h"
#include "manifest.h"
#include "manifest_writer.h"
#include "piece_hasher.h"
#include "progress_display.h"
#include "source_reader.h"
#include "text.h"
#include "tool_arguments.h"

#include <algorithm>
#include <cinttypes>

namespace fs = std::filesystem;

const char kCreateHelp[] =
    R"(Usage: korvath-manifest create CLIENT_FOLDER --base-url URL [--piece-size SIZE]
                               [-o FILE] [--threads N]

Writes the manifest (the download list) of every file below CLIENT_FOLDER.

  --base-url URL     where the files are served: a file's URL is URL followed by
                     its path in the folder (http:// or https://, no '/' at the
                     end)
  --piece-size SIZE  bytes per piece, as a number or with K, KiB, M, MiB, G or
                     GiB (all powers of 1024); default 1MiB, at most 256MiB
  -o, --output FILE  the manifest to write; default Current.txt (not inside
                     CLIENT_FOLDER)
  --threads N        threads that compute the digests; default 0, one per core
                     (at most 8)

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

Exit codes: 0 written; 2 an error (nothing written).
)";

namespace {

constexpr uint32_t kMaxPieceSize = 256u * 1024 * 1024;
constexpr unsigned kManifestMode = 0644;

// Whether path would lie inside folder, once both are resolved.
bool LiesInside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path target = fs::weakly_canonical(fs::absolute(path, error), error);
    const fs::path root = fs::canonical(folder, error);
    if (error) {
        return false;
    }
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
    std::vector<char> terminated(text.begin(), text.end());
    terminated.push_back('\0');
    std::u16string parsedBase;
    std::vector<FileRecord> parsed;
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

std::string Summary(const fs::path& output, const std::vector<FileRecord>& records,
                    uint64_t totalBytes, double seconds) {
    size_t pieces = 0;
    for (const FileRecord& record : records) {
        pieces += record.pieces.size();
    }
    char timing[96];
    const double rate = seconds > 0 ? static_cast<double>(totalBytes) / seconds : 0;
    std::snprintf(timing, sizeof(timing), "hashed in %.1f s (%s/s)", seconds,
                  FormatBytes(static_cast<uint64_t>(rate)).c_str());
    return "korvath-manifest: wrote " + DisplayPath(PathText(output)) + ": " +
           std::to_string(records.size()) + " files, " + std::to_string(pieces) + " pieces, " +
           FormatBytes(totalBytes) + ", " + timing;
}

} // namespace

int RunCreate(const std::vector<std::string>& args, ToolContext& context) {
    CToolArguments arguments;
    std::string error;
    if (!arguments.Parse(
            args, {{"--base-url"}, {"--piece-size"}, {"--output", "-o"}, {"--threads"}}, error)) {
        return Fail(context, "create: " + error + " (see korvath-manifest create --help)");
    }
    if (arguments.help) {
        std::fputs(kCreateHelp, context.out);
        return kExitOk;
    }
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
    const std::optional<uint32_t> pieceSize =
        ParseByteSize(arguments.Value("--piece-size").value_or("1MiB"));
    if (!pieceSize || *pieceSize == 0 || *pieceSize > kMaxPieceSize) {
        return Fail(context, "create: --piece-size must be from 1 byte to 256MiB, such as 1MiB");
    }
    const std::optional<unsigned> threads =
        ParseThreads(arguments.Value("--threads").value_or("0"));
    if (!threads) {
        return Fail(context, "create: --threads must be a number (0: one per core)");
    }
    const fs::path root = PathFromText(arguments.positional[0]);
    const fs::path output = PathFromText(arguments.Value("--output").value_or("Current.txt"));
    std::error_code status;
    if (!fs::is_directory(root, status)) {
        return Fail(context, "create: " + DisplayPath(PathText(root)) + ": not a folder");
    }
    if (LiesInside(output, root)) {
        return Fail(context, "create: " + DisplayPath(PathText(output)) +
                                 " lies inside the client folder, so the manifest would list "
                                 "itself; write it elsewhere");
    }

    ClientScan scan = ScanClient(root);
    CSourceReader realReader;
    CSourceReader& reader = context.reader ? *context.reader : realReader;
    // Every unreadable file is named now rather than one at a time after hashing.
    for (const ClientFile& file : scan.files) {
        std::string reason;
        if (!reader.Open(file.path, reason)) {
            scan.problems.push_back(DisplayPath(file.relative) + ": cannot be read: " + reason);
        }
        reader.Close();
    }
    if (!scan.problems.empty()) {
        for (const std::string& problem : scan.problems) {
            Note(context, "create: " + problem);
        }
        return Fail(context, "create: " + std::to_string(scan.problems.size()) +
                                 (scan.problems.size() == 1 ? " entry" : " entries") +
                                 " cannot be published; nothing was written");
    }

    uint64_t totalBytes = 0;
    for (const ClientFile& file : scan.files) {
        totalBytes += file.size;
    }
    CProgressDisplay display(context.err, context.errIsTerminal, context.errColumns,
                             context.seconds);
    CPieceHasher hasher(reader, *pieceSize, *threads);
    hasher.onProgress = [&display](uint64_t done) { display.Update(done); };
    std::vector<FileRecord> records = hasher.Plan(scan.files);
    const size_t manifestSize = ManifestSize(*baseUrl, records);
    if (manifestSize > kManifestMaxBytes) {
        return Fail(context, "create: the manifest would be " + FormatBytes(manifestSize) +
                                 ", more than the " + FormatBytes(kManifestMaxBytes) +
                                 " the downloader reads; choose a larger --piece-size");
    }
    display.Begin(totalBytes);
    const bool hashed = hasher.Hash(scan.files, records, error);
    const double seconds = display.Elapsed();
    if (!hashed) {
        display.End("korvath-manifest: create: " + error + "; nothing was written");
        return kExitError;
    }

    const std::string text = ManifestText(*baseUrl, records);
    if (text.size() != manifestSize || !ReadsBack(text, *baseUrl, records)) {
        display.End("korvath-manifest: create: the manifest does not read back as written; "
                    "nothing was written");
        return kExitError;
    }
    if (!WriteFileAtomically(output, text, kManifestMode, true, error)) {
        display.End("korvath-manifest: create: " + DisplayPath(PathText(output)) + ": " + error);
        return kExitError;
    }
    display.End(Summary(output, records, totalBytes, seconds));
    fs::path signature = output;
    signature += ".sig";
    if (fs::exists(signature, status)) {
        Note(context, DisplayPath(PathText(signature)) +
                          " belongs to the manifest before this one: sign the new one");
    }
    return kExitOk;
}
