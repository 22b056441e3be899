/*
 * Compares a client folder with a manifest and reports the differences without repairing them.
 * RunVerify reads the manifest once, optionally has CheckSignature test those bytes, and parses
 * them into a download job. The job's own check then runs on a second thread while the calling
 * thread polls it and moves the progress bar. Once that thread is joined, the job's phase decides
 * between an error and a result, and its download entries become the output lines. UnreadableFiles
 * runs after a failed check, to find out which files caused it.
 */
#include "verify_command.h"
#include "path_text.h"

#include "client_scan.h"
#include "files_download.h"
#include "manifest.h"
#include "manifest_signature.h"
#include "progress_display.h"
#include "small_file.h"
#include "stdout_silencer.h"
#include "text.h"
#include "tool_arguments.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

const char kVerifyHelp[] =
    R"(Usage: korvath-manifest verify CLIENT_FOLDER MANIFEST [--key PUBLIC_KEY]
                               [--signature SIGNATURE] [-q]
       korvath-manifest verify CLIENT_FOLDER --manifest MANIFEST [...]

Checks CLIENT_FOLDER against MANIFEST ('-': standard input) piece by piece
with the downloader's own parser and check, and lists on standard output
every piece the downloader would fetch, one line each, fields separated by
tabs:

  damaged  OFFSET  LENGTH  NAME   the bytes are there, their MD5 differs
  missing  OFFSET  LENGTH  NAME   the file is absent or ends inside the piece
  surplus  OFFSET  LENGTH  NAME   the file goes on past its size in the
                                  manifest (the downloader cuts it there)

OFFSET and LENGTH are in bytes. A summary line goes to standard error, after
a progress bar when that is a terminal.

  --manifest MANIFEST    the manifest, instead of the second argument
  --key PUBLIC_KEY       also check MANIFEST.sig against MANIFEST with this
                         Ed25519 public key (PEM text or a PEM file), as a
                         downloader with KORVATH_MANIFEST_KEY does
  --signature SIGNATURE  the signature file that --key checks, instead of
                         MANIFEST.sig (needed for a manifest from standard
                         input)
  -q, --quiet            no progress and no summary; the list, errors and
                         warnings only

Exit codes: 0 every piece is intact; 1 pieces are damaged or missing;
2 an error: MANIFEST is unreadable or rejected by the downloader, its
signature does not verify, or a file exists but cannot be read.
)";

namespace {

// Sets both how often the progress moves and how long, at most about one interval, the command
// lingers after the check has ended.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Turns a manifest name into a path below folder: "\data\a.txt" becomes "/data/a.txt", then
// "data/a.txt".
fs::path LocalFile(const fs::path& folder, const std::u16string& name) {
    std::string relative = Utf16ToUtf8(name);
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Leading slashes have to go because appending an absolute path with the / operator would
    // replace folder instead of extending it. A name that is empty or all slashes yields folder
    // itself.
    const size_t start = relative.find_first_not_of('/');
    return start == std::string::npos ? folder : folder / relative.substr(start);
}

// The status is that of the entry itself, so a symbolic link does not count as a regular file here
// even when its target is one.
bool Readable(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) {
        return false;
    }
    // Opening the file is the actual permission test; no byte is read.
    std::ifstream stream(path, std::ios::binary);
    return stream.good();
}

// The files CheckFiles found present but could not read, each with why.
std::vector<std::string> UnreadableFiles(const fs::path& folder,
                                         const std::vector<FileRecord>& files) {
    std::vector<std::string> lines;
    // Looks at the disk again after the check, so the result can be empty if a file has become
    // readable meanwhile. Absent files are left out: they are no read error.
    for (const FileRecord& file : files) {
        const fs::path path = LocalFile(folder, file.name);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        const std::string name = DisplayPath(Utf16ToUtf8(file.name));
        if (fs::is_directory(status)) {
            lines.push_back(name + ": is a folder where the manifest has a file");
        } else if (fs::exists(status) && !Readable(path)) {
            lines.push_back(name + ": cannot be read");
        }
    }
    return lines;
}

// Reports its own outcome through Fail or Note, so the caller needs nothing but the exit code. The
// manifest must be the bytes as read, before a terminator is added for the parser.
int CheckSignature(const fs::path& signaturePath, const std::string& manifest,
                   const std::string& key, ToolContext& context) {
    std::string signature;
    std::string error;
    if (!ReadSmallFile(signaturePath, kSignatureFileMaxBytes, signature, error)) {
        return Fail(context, "verify: " + DisplayPath(PathText(signaturePath)) + ": " + error);
    }
    // One nonzero result stands for a bad signature as well as an unusable key, hence the wording
    // that names both.
    if (VerifyManifestSignature(key, manifest, signature) != 0) {
        return Fail(context, "verify: " + DisplayPath(PathText(signaturePath)) +
                                 ": the signature does not verify with that key (or the key "
                                 "is not an Ed25519 public key)");
    }
    Note(context, "verify: " + DisplayPath(PathText(signaturePath)) + ": the signature verifies");
    return kExitOk;
}

} // namespace

int RunVerify(const std::vector<std::string>& args, ToolContext& context) {
    CToolArguments arguments;
    std::string error;
    if (!arguments.Parse(args, {{"--key"}, {"--manifest"}, {"--signature"}}, error)) {
        return Fail(context, "verify: " + error + " (see korvath-manifest verify --help)");
    }
    // Answered before the arguments are counted, so that --help works without a folder or a
    // manifest.
    if (arguments.help) {
        std::fputs(kVerifyHelp, context.out);
        return kExitOk;
    }
    // Written back to the context, so quiet also holds for the helpers that are handed it later; a
    // context that was quiet already stays so.
    context.quiet = context.quiet || arguments.quiet;
    const std::optional<std::string> manifestOption = arguments.Value("--manifest");
    // With --manifest the folder is the one positional argument left. This check also guarantees
    // that the positional[0] and back() used below exist.
    if (arguments.positional.size() != (manifestOption ? 1u : 2u)) {
        return Fail(context, "verify: give CLIENT_FOLDER and MANIFEST (see korvath-manifest "
                             "verify --help)");
    }
    const fs::path folder = PathFromText(arguments.positional[0]);
    const std::string manifestArgument = manifestOption.value_or(arguments.positional.back());
    const std::string manifestName = DisplayPath(InputName(manifestArgument));
    std::string manifest;
    // Read into memory once, because standard input cannot be read again: the signature check and
    // the parser work from the same bytes.
    if (!ReadSmallInput(manifestArgument, context.in, kManifestMaxBytes, manifest, error)) {
        return Fail(context, "verify: " + manifestName + ": " + error);
    }
    if (const std::optional<std::string> key = arguments.Value("--key")) {
        const std::optional<std::string> signature = arguments.Value("--signature");
        // Without this check the default below would look for a file named "-.sig".
        if (!signature && manifestArgument == "-") {
            return Fail(context, "verify: a manifest from standard input has no MANIFEST.sig "
                                 "beside it; name its signature with --signature");
        }
        if (CheckSignature(signature.value_or(manifestArgument + ".sig"), manifest, *key,
                           context) != kExitOk) {
            return kExitError;
        }
    }

    JobOptions options;
    options.clock = context.clock;
    CFilesDownload job(std::move(options));
    // The parser gets a copy with a terminating zero; the string itself stays as it was read.
    std::vector<char> terminated(manifest.begin(), manifest.end());
    terminated.push_back('\0');
    if (ParseManifest(terminated, job.baseUrl, job.files) != 0) {
        return Fail(context, "verify: " + manifestName +
                                 ": the downloader rejects it (its digest or its syntax is "
                                 "wrong)");
    }
    std::error_code status;
    // Follows links, unlike the look at single files, so a link to a folder is accepted as
    // CLIENT_FOLDER. Errors do not throw; a status that cannot be had ends up as "not a folder".
    const fs::file_status folderStatus = fs::status(folder, status);
    if (folderStatus.type() == fs::file_type::not_found) {
        return Fail(context, "verify: " + DisplayPath(PathText(folder)) + ": no such folder");
    }
    if (!fs::is_directory(folderStatus)) {
        return Fail(context, "verify: " + DisplayPath(PathText(folder)) + ": not a folder");
    }
    // The job takes the folder as UTF-16. A path that changes on the way there and back would make
    // it check some other folder, so it is refused.
    if (Utf16ToUtf8(Utf8ToUtf16(PathText(folder))) != PathText(folder)) {
        return Fail(context, "verify: " + DisplayPath(PathText(folder)) +
                                 ": the folder's path is not valid UTF-8");
    }

    // Running totals with one more element than there are files: sizes 10, 20 and 5 give 0, 10,
    // 30, 35. The last one is the size of the whole check.
    std::vector<uint64_t> checkedBytes{0}; // bytes of the first k files
    for (const FileRecord& file : job.files) {
        checkedBytes.push_back(checkedBytes.back() + file.size);
    }
    const std::u16string checkedFolder = Utf8ToUtf16(PathText(folder));

    CProgressDisplay display(context.err, context.errIsTerminal && !context.quiet,
                             context.errColumns, context.seconds);
    display.Begin(checkedBytes.back());
    {
        // The check's own line per file is the downloader's diagnostic, not
        // this command's output.
        CStdoutSilencer silence;
        // Declared ahead of the thread, which holds a reference to it, and set after CheckOnly
        // returns.
        std::atomic<bool> finished{false};
        std::thread checker([&job, &finished, &checkedFolder] {
            job.CheckOnly(checkedFolder);
            finished = true;
        });
        while (!finished) {
            std::this_thread::sleep_for(kPollInterval);
            // The clamp keeps the index within checkedBytes, whose last valid index is the number
            // of files.
            const size_t files = std::min<size_t>(job.checkedFiles.load(), job.files.size());
            // Takes whichever is further along, the job's byte count or the total of the files
            // already checked.
            display.Update(std::max(job.GetProgress().doneBytes, checkedBytes[files]));
        }
        // After the join nothing else touches the job, so its phase and downloads can be read
        // below. The silencer ends with this block, before the list is printed.
        checker.join();
    }

    const uint32_t phase = job.GetProgress().phase;
    if (phase == JobPhase::CheckFailed) {
        // Ends the display even when quiet, since this is an error and not a summary.
        display.End("korvath-manifest: verify: a file exists but cannot be read");
        for (const std::string& line : UnreadableFiles(folder, job.files)) {
            Explain(context, "verify: " + line);
        }
        return kExitError;
    }
    // A check that ran to its end leaves the job in the Downloading phase, although nothing is
    // fetched here. In another phase the entries may be incomplete, so no list is printed.
    if (phase != JobPhase::Downloading) {
        display.End("korvath-manifest: verify: the check did not finish");
        return kExitError;
    }

    uint64_t pieces = 0;
    uint64_t bytes = 0;
    for (const DownloadEntry& entry : job.downloads) {
        // Shown escaped: a tab or a terminal control in a name stays visible
        // and never splits a field.
        const std::string name = DisplayPath(Utf16ToUtf8(entry.name));
        for (const PieceRecord& piece : entry.pieces) {
            // Widened to 64 bits before the addition so that the end cannot wrap. With a local
            // size of 150, a piece at 100 of length 50 ends at 150 and is damaged; one of length
            // 100 ends at 200 and is missing.
            const uint64_t end = static_cast<uint64_t>(piece.first) + PieceLength(piece);
            std::fprintf(context.out, "%s\t%" PRIu32 "\t%" PRIu32 "\t%s\n",
                         end <= entry.localSize ? "damaged" : "missing", piece.first,
                         PieceLength(piece), name.c_str());
            ++pieces;
            bytes += PieceLength(piece);
        }
        // Independent of the pieces: an entry can have a surplus and no bad piece, and then adds
        // nothing to the counts.
        if (entry.localSize > entry.targetSize) {
            std::fprintf(context.out, "surplus\t%" PRIu32 "\t%" PRIu64 "\t%s\n", entry.targetSize,
                         entry.localSize - entry.targetSize, name.c_str());
        }
    }
    // Flushed before the summary, so that the list comes first where both streams go to the same
    // place.
    std::fflush(context.out);
    const std::string files = std::to_string(job.files.size()) + " files";
    // The entries decide the exit code, not the piece count, so a file that is merely too long
    // also gives kExitDamaged.
    if (job.downloads.empty()) {
        if (!context.quiet) {
            display.End("korvath-manifest: verify: all " + files + " intact (" +
                        FormatBytes(checkedBytes.back()) + ")");
        }
        return kExitOk;
    }
    if (context.quiet) {
        return kExitDamaged;
    }
    display.End("korvath-manifest: verify: " + std::to_string(pieces) +
                (pieces == 1 ? " piece (" : " pieces (") + FormatBytes(bytes) +
                ") damaged or missing; " + std::to_string(job.downloads.size()) + " of " + files +
                " need work");
    return kExitDamaged;
}
