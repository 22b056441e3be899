/*
 * Turns test files held in memory into the text of a signed manifest. BuildManifest writes the
 * file count and the file lines, and SignManifest puts the digest of that text in front of it.
 * Md5Text serves both levels, so changing one piece changes its own digest and then the
 * manifest's.
 */
#include "manifest_builder.h"

#include "md5.h"
#include "text.h"

#include <stdexcept>

std::string TestFile::Content() const {
    std::string content;
    for (const auto& piece : pieces) {
        content += piece;
    }
    return content;
}

std::string Md5Text(std::string_view bytes) {
    std::string digest = Utf16ToUtf8(Md5Hex(bytes.data(), bytes.size()));
    // An MD5 digest is 32 hexadecimal digits; any other length throws here instead of yielding a
    // manifest with a bad digest.
    if (digest.size() != 32) {
        throw std::runtime_error("MD5 unavailable");
    }
    return digest;
}

std::string SignManifest(const std::string& firstLine, const std::string& rest,
                         const std::string& lineEnd) {
    return firstLine + lineEnd + Md5Text(rest) + rest;
}

std::string ManifestFileLines(const std::vector<TestFile>& files, const std::string& lineEnd) {
    std::string lines;
    for (const auto& file : files) {
        lines += file.name + "," + std::to_string(file.pieces.size());
        for (const auto& piece : file.pieces) {
            lines += "," + std::to_string(piece.size()) + "," + Md5Text(piece);
        }
        lines += lineEnd;
    }
    return lines;
}

std::string BuildManifest(const std::string& baseUrl, const std::vector<TestFile>& files,
                          const std::string& lineEnd) {
    // Two files give ",2" and a line end before their lines; the digest covers that comma and
    // count too.
    const std::string rest =
        "," + std::to_string(files.size()) + lineEnd + ManifestFileLines(files, lineEnd);
    return SignManifest(baseUrl, rest, lineEnd);
}

std::vector<char> TerminatedText(std::string_view text) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    return bytes;
}
