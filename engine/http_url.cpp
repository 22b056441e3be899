/*
 * Turns UTF-16 addresses into the UTF-8, percent-encoded form a request needs, under two different
 * rules. A URL that was given is taken to carry its own escapes, so RequestUrl touches just the
 * bytes that NeverRaw names; a file name is plain text, so FileUrl escapes whatever PathRaw does
 * not list. FileUrl builds on RequestUrl for the base and appends the name. The functions keep no
 * state between calls.
 */
#include "http_url.h"

#include "platform_files.h"
#include "text.h"

#include <algorithm>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Bytes that no part of a URL may hold raw.
bool NeverRaw(unsigned char c) {
    // At or above 0x7F lie DEL and every byte of a multi-byte UTF-8 character, so é (C3 A9) goes
    // out as %C3%A9. '%' is not listed below, or a ready %20 would become %2520.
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

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

bool IsUsableBaseUrl(std::u16string_view baseUrl) {
    for (size_t i = 0; i < baseUrl.size(); ++i) {
        if (baseUrl[i] == u'#') {
            return false;
        }
        // The length test comes first and keeps both reads inside the view: in "a%4" the '%' is at
        // 1, 1 + 2 reaches the size 3, and the URL is refused.
        if (baseUrl[i] == u'%' && (i + 2 >= baseUrl.size() || !IsHexDigit(baseUrl[i + 1]) ||
                                   !IsHexDigit(baseUrl[i + 2]))) {
            return false;
        }
    }
    return true;
}

std::u16string SignatureUrl(std::u16string_view manifestUrl) {
    // The query and the fragment begin after the authority; neither can stand in it.
    const size_t scheme = manifestUrl.find(u"://");
    const size_t from = scheme == std::u16string_view::npos ? 0 : scheme + 3;
    // npos is the largest size_t, so the minimum is the earlier mark, or npos when neither occurs.
    const size_t end = std::min(manifestUrl.find(u'?', from), manifestUrl.find(u'#', from));
    std::u16string url(manifestUrl);
    url.insert(end == std::u16string_view::npos ? url.size() : end, u".sig");
    return url;
}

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

// The name must bring its own leading separator, as none is added: a base ending in /p and the
// name \a#1 give /p/a%231.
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
