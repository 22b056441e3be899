/*
 * Trims blanks from the header value, then reads it as seconds if it is all digits and as a date
 * otherwise; both ways end at the same cap.
 */
#include "retry_after.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t kMostMs = 60000;

} // namespace

std::optional<uint32_t> RetryAfterMs(std::string_view value, std::time_t now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        uint64_t seconds = 0;
        for (const char c : value) {
            // Capping at each digit keeps a very long number from overflowing. "120" stays 120
            // here, becomes 120000 ms below and is cut to 60000.
            seconds = std::min<uint64_t>(seconds * 10 + static_cast<uint64_t>(c - '0'), kMostMs);
        }
        return static_cast<uint32_t>(std::min<uint64_t>(seconds * 1000, kMostMs));
    }
    const std::string text(value);
    // curl_getdate needs a terminated string, which a string_view does not promise, hence the
    // copy.
    const std::time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) {
        return std::nullopt;
    }
    // A date already reached means no wait, and returning here keeps the unsigned subtraction
    // below from wrapping.
    if (when <= now) {
        return 0;
    }
    return static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(when - now) * 1000, kMostMs));
}
