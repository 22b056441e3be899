/*
 * Writes a tab-separated table of a manifest's files, closed by a line of totals. The base URL
 * goes through DisplayPath just as the names do, as both are text from the manifest.
 */
#include "manifest_listing.h"

#include "client_scan.h"
#include "progress_display.h"
#include "text.h"

#include <cinttypes>

void PrintManifestListing(std::FILE* out, const std::string& baseUrl,
                          const std::vector<FileRecord>& files) {
    std::fprintf(out, "base URL: %s\n", DisplayPath(baseUrl).c_str());
    std::fprintf(out, "%12s\t%6s\t%s\n", "size", "pieces", "name");
    // 64 bits wide, since file sizes of 32 bits each can add up to more than 4 GiB.
    uint64_t bytes = 0;
    uint64_t pieces = 0;
    for (const FileRecord& file : files) {
        std::fprintf(out, "%12" PRIu32 "\t%6zu\t%s\n", file.size, file.pieces.size(),
                     DisplayPath(Utf16ToUtf8(file.name)).c_str());
        bytes += file.size;
        pieces += file.pieces.size();
    }
    std::fprintf(out, "%zu files, %" PRIu64 " pieces, %" PRIu64 " bytes (%s)\n", files.size(),
                 pieces, bytes, FormatBytes(bytes).c_str());
}
