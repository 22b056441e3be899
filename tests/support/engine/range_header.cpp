/*
 * Parses a Range header strictly, leaving both outputs untouched on refusal.
 */
#include "range_header.h"

#include <cstdio>

bool ParseRange(const std::string& header, uint64_t& first, uint64_t& last) {
    unsigned long long a = 0;
    unsigned long long b = 0;
    char tail = 0;
    // The %c matches only if text follows B: "bytes=0-5,7-9" converts three values and is refused,
    // "bytes=5-" only one.
    if (std::sscanf(header.c_str(), "bytes=%llu-%llu%c", &a, &b, &tail) != 2 || b < a) {
        return false;
    }
    first = a;
    last = b;
    return true;
}
