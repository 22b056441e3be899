#include "manifest.h"

#include "http_url.h"
#include "md5.h"
#include "platform_names.h"
#include "text.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

namespace {

constexpr size_t kDigestLength = 32;

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\n';
}

// An unsigned decimal number after optional white space, as "%u" reads it
// (without a sign); nothing when no digit follows or it does not fit 32 bits.
std::optional<uint32_t> ReadNumber(const char16_t* text) {
    while (IsSpace(*text)) {
        ++text;
    }
    if (*text < u'0' || *text > u'9') {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - u'0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

const char16_t* FindChar(const char16_t* text, char16_t wanted) {
    for (; *text; ++text) {
        if (*text == wanted) {
            return text;
        }
    }
    return nullptr;
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

} // namespace

// A name must stay inside the save folder once appended to it: exactly one
// leading separator, no colon, no component of two dots. It must also name a
// file: a name ending in a separator or in "." is the folder itself.
bool IsSafeName(std::u16string_view name) {
    if (name.empty() || !IsSeparator(name[0]) || (name.size() > 1 && IsSeparator(name[1]))) {
        return false;
    }
    if (name.find(u':') != std::u16string_view::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        const std::u16string_view component = name.substr(start, end - start);
        if (component == u"..") {
            return false;
        }
        if (end == name.size() && (component.empty() || component == u".")) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

namespace {

// Parses one file line into record; what is wrong with it, None when nothing.
ListFault ParseFileLine(const char16_t* line, FileRecord& record) {
    const char16_t* nameEnd = FindChar(line, u',');
    if (!nameEnd) {
        return ListFault::BadFileLine;
    }
    record.name.assign(line, nameEnd);
    if (!IsSafeName(record.name) || !SystemHoldsName(record.name)) {
        return ListFault::UnsafeName;
    }
    const std::optional<uint32_t> count = ReadNumber(nameEnd + 1);
    if (!count) {
        return ListFault::BadFileLine;
    }
    const char16_t* cursor = FindChar(nameEnd + 1, u',');
    if (*count != 0 && !cursor) {
        return ListFault::BadFileLine;
    }
    uint32_t offset = 0;
    for (uint32_t i = 0; i < *count; ++i) {
        if (*cursor != u',') {
            return ListFault::BadFileLine;
        }
        const std::optional<uint32_t> size = ReadNumber(cursor + 1);
        if (!size) {
            return ListFault::BadFileLine;
        }
        const char16_t* digestComma = FindChar(cursor + 1, u',');
        if (!digestComma) {
            return ListFault::BadFileLine;
        }
        const char16_t* digest = digestComma + 1;
        size_t left = 0;
        while (left < kDigestLength && digest[left]) {
            ++left;
        }
        if (left < kDigestLength) {
            return ListFault::BadFileLine;
        }
        // Offsets are 32-bit: a file must end below 4 GiB.
        if (*size > UINT32_MAX - offset) {
            return ListFault::FileTooLarge;
        }
        PieceRecord piece;
        piece.first = offset;
        piece.last = offset + *size - 1u;
        piece.digest.assign(digest, kDigestLength);
        offset += *size;
        record.pieces.push_back(std::move(piece));
        cursor = digest + kDigestLength;
    }
    record.size = offset;
    return ListFault::None;
}

} // namespace

char16_t* NextLine(char16_t*& cursor) {
    if (!cursor || *cursor == 0) {
        return nullptr;
    }
    char16_t* line = cursor;
    char16_t* end = line;
    while (*end && *end != u'\n') {
        ++end;
    }
    if (*end == u'\n') {
        *end = 0;
        if (end > line && end[-1] == u'\r') {
            end[-1] = 0;
        }
        cursor = end + 1;
    } else {
        cursor = end;
    }
    return line;
}

namespace {

int Reject(ListDamage& damage, uint32_t line, ListFault fault) {
    damage = {line, fault};
    return -1;
}

int ParseText(const std::vector<char>& text, std::u16string& baseUrl,
              std::vector<FileRecord>& files, ListDamage& damage) {
    // The text ends at its terminator, the first zero byte.
    const size_t length = text.empty() ? 0 : ::strnlen(text.data(), text.size());
    const std::string_view bytes(text.data(), length);
    if (bytes.empty()) {
        return Reject(damage, 0, ListFault::Empty);
    }

    const size_t lineFeed = bytes.find('\n');
    std::string_view firstLine = bytes.substr(0, lineFeed);
    if (lineFeed != std::string_view::npos && !firstLine.empty() && firstLine.back() == '\r') {
        firstLine.remove_suffix(1);
    }
    baseUrl = Utf8ToUtf16(firstLine);
    if (bytes.size() > kManifestMaxBytes) {
        return Reject(damage, 0, ListFault::TooLong);
    }
    // '#' would end every file's path; a lone '%' makes no valid address.
    if (!IsUsableBaseUrl(baseUrl)) {
        return Reject(damage, 1, ListFault::BadBaseUrl);
    }

    const std::string_view rest =
        lineFeed == std::string_view::npos ? std::string_view() : bytes.substr(lineFeed + 1);
    // The rest, with its terminator, must hold more than the digest and the comma.
    if (rest.size() + 1 <= kDigestLength + 1) {
        return Reject(damage, 2, ListFault::BadDigestLine);
    }
    if (rest[kDigestLength] != ',') {
        return Reject(damage, 2, ListFault::BadDigestLine);
    }
    const std::string_view covered = rest.substr(kDigestLength);
    const std::u16string digest = Md5Hex(covered.data(), covered.size());
    if (digest.size() != kDigestLength) {
        return Reject(damage, 0, ListFault::NoMemory);
    }
    for (size_t i = 0; i < kDigestLength; ++i) {
        if (digest[i] != static_cast<unsigned char>(rest[i])) {
            return Reject(damage, 2, ListFault::DigestMismatch);
        }
    }

    std::u16string wide = Utf8ToUtf16(covered);
    char16_t* cursor = wide.data();
    const char16_t* countLine = NextLine(cursor);
    if (!countLine || countLine[0] != u',' || !ReadNumber(countLine + 1)) {
        return Reject(damage, 2, ListFault::BadCountLine);
    }
    for (uint32_t number = 3;; ++number) {
        const char16_t* line = NextLine(cursor);
        if (!line || *line == 0) {
            return 0;
        }
        FileRecord record;
        const ListFault fault = ParseFileLine(line, record);
        if (fault != ListFault::None) {
            return Reject(damage, number, fault);
        }
        files.push_back(std::move(record));
    }
}

} // namespace

int ParseManifest(const std::vector<char>& text, std::u16string& baseUrl,
                  std::vector<FileRecord>& files, ListDamage* damage) {
    ListDamage found;
    int result = -1;
    try {
        result = ParseText(text, baseUrl, files, found);
    } catch (const std::exception&) {
        // Out of memory for the copies: rejected like any fault.
        found = {0, ListFault::NoMemory};
    }
    if (damage) {
        *damage = result == 0 ? ListDamage{} : found;
    }
    return result;
}
