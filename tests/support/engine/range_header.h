#pragma once

#include <cstdint>
#include <string>

// A Range header of one closed range, "bytes=A-B", gives A and B; false for
// anything else (an open end, several ranges, B before A).
bool ParseRange(const std::string& header, uint64_t& first, uint64_t& last);
