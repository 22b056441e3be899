/*
 * Builds a manifest's text from file records, predicts its length, and checks a base URL before it
 * becomes the first line. ManifestText and ManifestSize walk the same fields in the same order, so
 * a change to the format in one must be made in the other.
 */
#include "manifest_writer.h"

#include "http_url.h"
#include "md5.h"
#include "text.h"

#include <cctype>

namespace {

// Only text is folded, so prefix must already be in lower case. The cast matters because tolower
// is undefined for negative char values.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// covered starts at the comma after the digest, because the digest is taken over everything that
// follows it, the file count included. The pieces must already have their own digests.
std::string ManifestText(const std::string& baseUrl, const std::vector<FileRecord>& records) {
    std::string covered = "," + std::to_string(records.size()) + "\r\n";
    for (const FileRecord& record : records) {
        covered += Utf16ToUtf8(record.name);
        covered += ',';
        covered += std::to_string(record.pieces.size());
        for (const PieceRecord& piece : record.pieces) {
            covered += ',';
            covered += std::to_string(PieceLength(piece));
            covered += ',';
            covered += Utf16ToUtf8(piece.digest);
        }
        covered += "\r\n";
    }
    return baseUrl + "\r\n" + Utf16ToUtf8(Md5Hex(covered.data(), covered.size())) + covered;
}

size_t ManifestSize(const std::string& baseUrl, const std::vector<FileRecord>& records) {
    constexpr size_t kLineEnd = 2;
    constexpr size_t kDigest = 32;
    size_t size =
        baseUrl.size() + kLineEnd + kDigest + 1 + std::to_string(records.size()).size() + kLineEnd;
    for (const FileRecord& record : records) {
        size += Utf16ToUtf8(record.name).size() + 1 + std::to_string(record.pieces.size()).size();
        for (const PieceRecord& piece : record.pieces) {
            size += 1 + std::to_string(PieceLength(piece)).size() + 1 + kDigest;
        }
        size += kLineEnd;
    }
    return size;
}

// The first failing check gives the answer. The prefix check also rules out an empty string, which
// back() further down relies on.
std::string BaseUrlProblem(const std::string& baseUrl) {
    if (!StartsWithNoCase(baseUrl, "http://") && !StartsWithNoCase(baseUrl, "https://")) {
        return "the base URL must begin with http:// or https://";
    }
    // Invalid sequences do not survive the trip to UTF-16 and back, so a difference reveals them.
    if (Utf16ToUtf8(Utf8ToUtf16(baseUrl)) != baseUrl) {
        return "the base URL is not valid UTF-8";
    }
    for (const char c : baseUrl) {
        // Without the cast, bytes of multi-byte characters would be negative where char is signed,
        // and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "the base URL holds a line end or another control character";
        }
    }
    if (baseUrl.find_first_of("?#") != std::string::npos) {
        return "the base URL must not hold a query or a fragment ('?', '#'): file names are "
               "appended to it";
    }
    if (!IsUsableBaseUrl(Utf8ToUtf16(baseUrl))) {
        return "the base URL holds a '%' that is not followed by two hex digits";
    }
    if (baseUrl.back() == '/') {
        return "the base URL must not end with '/': every file name begins with one";
    }
    return {};
}
