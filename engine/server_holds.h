#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Servers that asked the download to wait (a 503 or 429 with Retry-After):
// each holds the requests to it, and only those, until its tick on the job's
// clock. A server is the scheme, host and port of a URL.
class CServerHolds {
public:
    // The server of url: its scheme and authority, lowercased ("http://h:80"
    // and "http://H:80" are one server); empty when url has no "://".
    static std::string ServerOf(std::string_view url);

    // Holds server's requests until tick until, or longer if held already.
    void Hold(const std::string& server, uint32_t until);
    // The tick server is held until, while that is after now.
    std::optional<uint32_t> HeldUntil(const std::string& server, uint32_t now) const;
    // Forgets the holds that are over by now.
    void Expire(uint32_t now);

private:
    struct CHold {
        std::string server;
        uint32_t until;
    };
    std::vector<CHold> holds;
};
