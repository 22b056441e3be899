#include "show_command.h"

#include "client_scan.h"
#include "manifest.h"
#include "path_text.h"
#include "progress_display.h"
#include "small_file.h"
#include "text.h"
#include "tool_arguments.h"

#include <cinttypes>

const char kShowHelp[] = R"(Usage: korvath-manifest show MANIFEST

Reads MANIFEST with the downloader's parser and prints its base URL, one
line per file (size in bytes, piece count, name; separated by tabs) and the
totals.

Exit codes: 0 shown; 2 an error (MANIFEST is unreadable or the downloader
rejects it).
)";

int RunShow(const std::vector<std::string>& args, ToolContext& context) {
    CToolArguments arguments;
    std::string error;
    if (!arguments.Parse(args, {}, error)) {
        return Fail(context, "show: " + error + " (see korvath-manifest show --help)");
    }
    if (arguments.help) {
        std::fputs(kShowHelp, context.out);
        return kExitOk;
    }
    if (arguments.positional.size() != 1) {
        return Fail(context, "show: give one MANIFEST (see korvath-manifest show --help)");
    }
    const std::string& path = arguments.positional[0];
    std::string manifest;
    if (!ReadSmallFile(PathFromText(path), kManifestMaxBytes, manifest, error)) {
        return Fail(context, "show: " + DisplayPath(path) + ": " + error);
    }
    std::vector<char> terminated(manifest.begin(), manifest.end());
    terminated.push_back('\0');
    std::u16string baseUrl;
    std::vector<FileRecord> files;
    if (ParseManifest(terminated, baseUrl, files) != 0) {
        return Fail(context, "show: " + DisplayPath(path) +
                                 ": the downloader rejects it (its digest or its syntax is "
                                 "wrong)");
    }
    // Names come from a file that may be hostile: control characters are shown
    // escaped, never sent to the terminal.
    std::fprintf(context.out, "base URL: %s\n", DisplayPath(Utf16ToUtf8(baseUrl)).c_str());
    std::fprintf(context.out, "%12s\t%6s\t%s\n", "size", "pieces", "name");
    uint64_t bytes = 0;
    uint64_t pieces = 0;
    for (const FileRecord& file : files) {
        std::fprintf(context.out, "%12" PRIu32 "\t%6zu\t%s\n", file.size, file.pieces.size(),
                     DisplayPath(Utf16ToUtf8(file.name)).c_str());
        bytes += file.size;
        pieces += file.pieces.size();
    }
    std::fprintf(context.out, "%zu files, %" PRIu64 " pieces, %" PRIu64 " bytes (%s)\n",
                 files.size(), pieces, bytes, FormatBytes(bytes).c_str());
    return kExitOk;
}
