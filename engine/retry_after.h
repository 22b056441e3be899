#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// How long a Retry-After header asks to wait, in ms: a number of seconds or
// an HTTP date (against now), at most 60 s; nullopt when it says neither.
std::optional<uint32_t> RetryAfterMs(std::string_view value, std::time_t now);
