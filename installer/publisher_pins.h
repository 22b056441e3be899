#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The SHA-256 fingerprint of a DER certificate.
using CertificateFingerprint = std::array<uint8_t, 32>;

// Reads the publisher pin setting: SHA-256 fingerprints as hex digits, with or
// without colons, in either case, separated by commas or white space. Empty
// for an empty setting; nothing when any entry is not a fingerprint or no
// entry is given, so that a mistyped pin refuses every installer instead of
// accepting all.
std::optional<std::vector<CertificateFingerprint>> ParsePublisherPins(std::string_view text);
