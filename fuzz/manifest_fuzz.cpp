// Fuzz target for the manifest parser. The first input byte picks the mode:
// odd: the rest is taken as it stands; even: the digest line is made to match,
// so that the file lines behind it are explored rather than the digest check.
#include "manifest.h"
#include "md5.h"
#include "text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// What every accepted record must satisfy.
void CheckRecord(const FileRecord& file) {
    Require(!file.name.empty() && IsSeparator(file.name[0]));
    Require(file.name.size() < 2 || !IsSeparator(file.name[1]));
    Require(file.name.find(u':') == std::u16string::npos);
    Require(file.name.find(u',') == std::u16string::npos);
    std::u16string component;
    for (size_t i = 1; i <= file.name.size(); ++i) {
        if (i == file.name.size() || IsSeparator(file.name[i])) {
            Require(component != u"..");
            component.clear();
        } else {
            component += file.name[i];
        }
    }
    uint64_t offset = 0;
    for (const PieceRecord& piece : file.pieces) {
        Require(piece.first == offset);
        Require(piece.digest.size() == 32);
        offset += PieceLength(piece);
    }
    Require(offset == file.size);
}

std::vector<char> SignedText(std::string_view input) {
    const size_t lineFeed = input.find('\n');
    const std::string_view first = input.substr(0, lineFeed);
    const std::string_view rest =
        lineFeed == std::string_view::npos ? std::string_view() : input.substr(lineFeed + 1);
    const std::string body = "," + std::string(rest);
    std::string text =
        std::string(first) + "\n" + Utf16ToUtf8(Md5Hex(body.data(), body.size())) + body;
    return std::vector<char>(text.begin(), text.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int md5 = LoadMd5();
    Require(md5 == 0);
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<char> text =
        (data[0] & 1) ? std::vector<char>(input.begin(), input.end()) : SignedText(input);
    text.push_back('\0');

    std::u16string baseUrl;
    std::vector<FileRecord> files;
    const int result = ParseManifest(text, baseUrl, files);
    Require(result == 0 || result == -1);
    // The caller's buffer is left as it was.
    Require(text.back() == '\0');
    if (result == 0) {
        for (const FileRecord& file : files) {
            CheckRecord(file);
        }
    }
    return 0;
}
