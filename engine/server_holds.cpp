/*
 * Keeps one entry per server in a list searched from the front: Hold adds or lengthens it,
 * HeldUntil reads it against the caller's tick, and Expire removes it once over. Servers are
 * compared as plain strings, so keys should come from ServerOf.
 */
#include "server_holds.h"

#include <algorithm>

namespace {

// Whether tick a comes after tick b on the wrapping job clock.
bool After(uint32_t a, uint32_t b) {
    // Reading the difference as signed survives the wrap: a = 5 and b = 0xFFFFFFFB give 10, so a
    // is later. This holds while the ticks are less than 2^31 apart.
    return static_cast<int32_t>(a - b) > 0;
}

} // namespace

std::string CServerHolds::ServerOf(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    const size_t end = url.find_first_of("/?#", scheme + 3);
    std::string server(url.substr(0, end));
    // The user part of an authority names no server.
    const size_t at = server.rfind('@');
    if (at != std::string::npos && at > scheme) {
        server.erase(scheme + 3, at - scheme - 2);
    }
    std::transform(server.begin(), server.end(), server.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return server;
}

void CServerHolds::Hold(const std::string& server, uint32_t until) {
    for (CHold& hold : holds) {
        if (hold.server == server) {
            // A shorter wait never cuts a longer one already promised.
            if (After(until, hold.until)) {
                hold.until = until;
            }
            return;
        }
    }
    holds.push_back({server, until});
}

std::optional<uint32_t> CServerHolds::HeldUntil(const std::string& server, uint32_t now) const {
    for (const CHold& hold : holds) {
        if (hold.server == server) {
            if (After(hold.until, now)) {
                return hold.until;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void CServerHolds::Expire(uint32_t now) {
    std::erase_if(holds, [now](const CHold& hold) { return !After(hold.until, now); });
}
