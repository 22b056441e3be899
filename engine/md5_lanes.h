#pragma once

#include <cstddef>
#include <string>

// MD5 of several byte ranges in one pass: on a processor with AVX2 the
// ranges' blocks go through the rounds side by side, one range per 32-bit
// lane, which costs about what one range costs alone.
constexpr size_t kMd5Lanes = 8;

// True when Md5Lanes hashes ranges side by side on this processor; without
// it Md5Lanes still gives every digest, one range after another.
bool Md5LanesAvailable();

// digests[i] = the digest of sizes[i] bytes at data[i], as Md5Hex writes it,
// for count ranges (at most kMd5Lanes).
void Md5Lanes(const void* const* data, const size_t* sizes, size_t count, std::u16string* digests);
