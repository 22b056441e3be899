/*
 * Splits the setting at separators and turns each piece into 32 bytes, giving up on the first
 * piece that does not parse. Pins keep their order, and repeated ones are kept.
 */
#include "publisher_pins.h"

#include <string>

namespace {

bool IsSeparator(char c) {
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Colons are dropped wherever they stand, not only between byte pairs; what remains must be
// exactly 64 hex digits.
std::optional<CertificateFingerprint> ParseFingerprint(std::string_view entry) {
    std::string digits;
    for (const char c : entry) {
        if (c != ':') {
            digits += c;
        }
    }
    CertificateFingerprint fingerprint{};
    if (digits.size() != 2 * fingerprint.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < fingerprint.size(); ++i) {
        const int high = HexValue(digits[2 * i]);
        const int low = HexValue(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit is the high half: "aF" gives 10 * 16 + 15 = 175.
        fingerprint[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return fingerprint;
}

} // namespace

std::optional<std::vector<CertificateFingerprint>> ParsePublisherPins(std::string_view text) {
    std::vector<CertificateFingerprint> pins;
    size_t at = 0;
    while (at < text.size()) {
        if (IsSeparator(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !IsSeparator(text[end])) {
            ++end;
        }
        const std::optional<CertificateFingerprint> pin =
            ParseFingerprint(text.substr(at, end - at));
        if (!pin) {
            return std::nullopt;
        }
        pins.push_back(*pin);
        // Leaves at on the separator or the end of the text, so the loop advances past every
        // entry.
        at = end;
    }
    if (pins.empty() && !text.empty()) {
        return std::nullopt; // only separators: a pin was meant but none given
    }
    return pins;
}
