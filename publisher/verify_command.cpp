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

Checks CLIENT_FOLDER against MANIFEST piece by piece with the downloader's
own parser and check, and lists on standard output every piece the
downloader would fetch, one line each, fields separated by tabs:

  damaged  OFFSET  LENGTH  NAME   the bytes are there, their MD5 differs
  missing  OFFSET  LENGTH  NAME   the file is absent or ends inside the piece
  surplus  OFFSET  LENGTH  NAME   the file goes on past its size in the
                                  manifest (the downloader cuts it there)

OFFSET and LENGTH are in bytes. A summary line goes to standard error, after
a progress bar when that is a terminal.

  --key PUBLIC_KEY   also check MANIFEST.sig against MANIFEST with this
                     Ed25519 public key (PEM text or a PEM file), as a
                     downloader with KORVATH_MANIFEST_KEY does

Exit codes: 0 every piece is intact; 1 pieces are damaged or missing;
2 an error: MANIFEST is unreadable or rejected by the downloader, its
signature does not verify, or a file exists but cannot be read.
)";

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

fs::path LocalFile(const fs::path& folder, const std::u16string& name) {
    std::string relative = Utf16ToUtf8(name);
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    const size_t start = relative.find_first_not_of('/');
    return start == std::string::npos ? folder : folder / relative.substr(start);
}

bool Readable(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) {
        return false;
    }
    std::ifstream stream(path, std::ios::binary);
    return stream.good();
}

// The files CheckFiles found present but could not open.
std::vector<std::string> UnreadableFiles(const fs::path& folder,
                                         const std::vector<FileRecord>& files) {
    std::vector<std::string> names;
    for (const FileRecord& file : files) {
        const fs::path path = LocalFile(folder, file.name);
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error)) && !Readable(path)) {
            names.push_back(Utf16ToUtf8(file.name));
        }
    }
    return names;
}

int CheckSignature(const fs::path& manifestPath, const std::string& manifest,
                   const std::string& key, ToolContext& context) {
    fs::path signaturePath = manifestPath;
    signaturePath += ".sig";
    std::string signature;
    std::string error;
    if (!ReadSmallFile(signaturePath, kSignatureFileMaxBytes, signature, error)) {
        return Fail(context, "verify: " + DisplayPath(PathText(signaturePath)) + ": " + error);
    }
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
    if (!arguments.Parse(args, {{"--key"}}, error)) {
        return Fail(context, "verify: " + error + " (see korvath-manifest verify --help)");
    }
    if (arguments.help) {
        std::fputs(kVerifyHelp, context.out);
        return kExitOk;
    }
    if (arguments.positional.size() != 2) {
        return Fail(context, "verify: give CLIENT_FOLDER and MANIFEST (see korvath-manifest "
                             "verify --help)");
    }
    const fs::path folder = PathFromText(arguments.positional[0]);
    const fs::path manifestPath = PathFromText(arguments.positional[1]);
    std::string manifest;
    if (!ReadSmallFile(manifestPath, kManifestMaxBytes, manifest, error)) {
        return Fail(context, "verify: " + DisplayPath(PathText(manifestPath)) + ": " + error);
    }
    if (const std::optional<std::string> key = arguments.Value("--key")) {
        if (CheckSignature(manifestPath, manifest, *key, context) != kExitOk) {
            return kExitError;
        }
    }

    CFilesDownload job(context.clock);
    std::vector<char> terminated(manifest.begin(), manifest.end());
    terminated.push_back('\0');
    if (ParseManifest(terminated, job.baseUrl, job.files) != 0) {
        return Fail(context, "verify: " + DisplayPath(PathText(manifestPath)) +
                                 ": the downloader rejects it (its digest or its syntax is "
                                 "wrong)");
    }
    std::error_code status;
    if (!fs::is_directory(folder, status)) {
        return Fail(context, "verify: " + DisplayPath(PathText(folder)) + ": not a folder");
    }
    if (Utf16ToUtf8(Utf8ToUtf16(PathText(folder))) != PathText(folder)) {
        return Fail(context, "verify: " + DisplayPath(PathText(folder)) +
                                 ": the folder's path is not valid UTF-8");
    }

    std::vector<uint64_t> checkedBytes{0}; // bytes of the first k files
    for (const FileRecord& file : job.files) {
        checkedBytes.push_back(checkedBytes.back() + file.size);
    }
    job.folder = Utf8ToUtf16(PathText(folder));
    {
        std::lock_guard<std::mutex> guard(job.lock);
        job.phase = JobPhase::Checking;
        job.resumePhase = JobPhase::Checking;
        job.totalBytes = checkedBytes.back();
    }
    job.running = true;

    CProgressDisplay display(context.err, context.errIsTerminal, context.errColumns,
                             context.seconds);
    display.Begin(checkedBytes.back());
    {
        // The check's own line per file is the downloader's diagnostic, not
        // this command's output.
        CStdoutSilencer silence;
        std::atomic<bool> finished{false};
        std::thread checker([&job, &finished] {
            CheckFiles(job);
            finished = true;
        });
        while (!finished) {
            std::this_thread::sleep_for(kPollInterval);
            const size_t files = std::min<size_t>(job.checkedFiles.load(), job.files.size());
            display.Update(std::max(job.GetProgress().doneBytes, checkedBytes[files]));
        }
        checker.join();
    }

    const uint32_t phase = job.GetProgress().phase;
    if (phase == JobPhase::CheckFailed) {
        display.End("korvath-manifest: verify: a file exists but cannot be read");
        for (const std::string& name : UnreadableFiles(folder, job.files)) {
            Note(context, "verify: " + DisplayPath(name) + ": cannot be read");
        }
        return kExitError;
    }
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
            const uint64_t end = static_cast<uint64_t>(piece.first) + PieceLength(piece);
            std::fprintf(context.out, "%s\t%" PRIu32 "\t%" PRIu32 "\t%s\n",
                         end <= entry.localSize ? "damaged" : "missing", piece.first,
                         PieceLength(piece), name.c_str());
            ++pieces;
            bytes += PieceLength(piece);
        }
        if (entry.localSize > entry.targetSize) {
            std::fprintf(context.out, "surplus\t%" PRIu32 "\t%" PRIu64 "\t%s\n", entry.targetSize,
                         entry.localSize - entry.targetSize, name.c_str());
        }
    }
    std::fflush(context.out);
    const std::string files = std::to_string(job.files.size()) + " files";
    if (job.downloads.empty()) {
        display.End("korvath-manifest: verify: all " + files + " intact (" +
                    FormatBytes(checkedBytes.back()) + ")");
        return kExitOk;
    }
    display.End("korvath-manifest: verify: " + std::to_string(pieces) +
                (pieces == 1 ? " piece (" : " pieces (") + FormatBytes(bytes) +
                ") damaged or missing; " + std::to_string(job.downloads.size()) + " of " + files +
                " need work");
    return kExitDamaged;
}
