/*
 * Runs the show command: it checks the arguments, reads one manifest into memory, parses it and
 * prints the listing. Each step returns through Fail on error, so nothing reaches the output
 * stream unless the whole manifest has parsed.
 */
#include "show_command.h"

#include "client_scan.h"
#include "manifest.h"
#include "manifest_listing.h"
#include "path_text.h"
#include "progress_display.h"
#include "small_file.h"
#include "text.h"
#include "tool_arguments.h"

// A const at namespace scope has internal linkage by default; the extern declaration in the header
// is what lets other sources link to this one.
const char kShowHelp[] = R"(Usage: korvath-manifest show MANIFEST

Reads MANIFEST ('-': standard input) with the downloader's parser and prints
its base URL, one line per file (size in bytes, piece count, name; separated
by tabs) and the totals.

Exit codes: 0 shown; 2 an error (MANIFEST is unreadable or the downloader
rejects it).
)";

int RunShow(const std::vector<std::string>& args, ToolContext& context) {
    CToolArguments arguments;
    std::string error;
    // With no options listed, Parse refuses names other than help and quiet, while a lone "-"
    // still arrives as a positional argument.
    if (!arguments.Parse(args, {}, error)) {
        return Fail(context, "show: " + error + " (see korvath-manifest show --help)");
    }
    // Tested before the argument count, so that "show --help" works without a MANIFEST.
    if (arguments.help) {
        std::fputs(kShowHelp, context.out);
        return kExitOk;
    }
    if (arguments.positional.size() != 1) {
        return Fail(context, "show: give one MANIFEST (see korvath-manifest show --help)");
    }
    const std::string& path = arguments.positional[0];
    std::string manifest;
    if (!ReadSmallInput(path, context.in, kManifestMaxBytes, manifest, error)) {
        return Fail(context, "show: " + DisplayPath(InputName(path)) + ": " + error);
    }
    // The parser is given a buffer ending in a NUL: a manifest of 10 bytes becomes 11 chars.
    std::vector<char> terminated(manifest.begin(), manifest.end());
    terminated.push_back('\0');
    std::u16string baseUrl;
    std::vector<FileRecord> files;
    if (ParseManifest(terminated, baseUrl, files) != 0) {
        return Fail(context, "show: " + DisplayPath(InputName(path)) +
                                 ": the downloader rejects it (its digest or its syntax is "
                                 "wrong)");
    }
    PrintManifestListing(context.out, Utf16ToUtf8(baseUrl), files);
    return kExitOk;
}
