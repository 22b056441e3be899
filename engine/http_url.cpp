#include "http_url.h"

#include "platform_files.h"
#include "text.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Bytes that no part of a URL may hold raw.
bool NeverRaw(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) {
        return true;
    }
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

// RFC 3986 pchar without pct-encoded, plus the segment separator.
bool PathRaw(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string RequestUrl(std::u16string_view url) {
    const std::string text = Utf16ToUtf8(url);
    // The scheme and the authority stay as they are: a host may be an
    // internationalised name, which the HTTP client converts itself.
    size_t start = 0;
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        start = text.find_first_of("/?#", scheme + 3);
        if (start == std::string::npos) {
            return text;
        }
    }
    std::string out = text.substr(0, start);
    out.reserve(text.size() + 16);
    for (size_t i = start; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (NeverRaw(c)) {
            AppendEscaped(out, c);
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string FileUrl(std::u16string_view baseUrl, const std::u16string& name) {
    std::string out = RequestUrl(baseUrl);
    for (const char raw : Utf16ToUtf8(SlashedName(name))) {
        const auto c = static_cast<unsigned char>(raw);
        if (PathRaw(c)) {
            out += raw;
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}
