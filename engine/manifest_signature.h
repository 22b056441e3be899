#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A detached Ed25519 signature over a manifest's exact bytes, published next
// to the manifest as <manifest URL>.sig.
constexpr size_t kSignatureBytes = 64;
// Largest signature file read; the file itself is 88 characters and a line end.
constexpr size_t kSignatureFileMaxBytes = 1024;

using ManifestSignature = std::array<unsigned char, kSignatureBytes>;

// The signature file's text: the 64 bytes in base64 (88 characters, padded)
// followed by a line feed.
std::string EncodeSignature(const ManifestSignature& signature);

// Reads a signature file: exactly the canonical 88 base64 characters,
// optionally followed by white space (any line end). Nothing else decodes.
std::optional<ManifestSignature> DecodeSignature(std::string_view text);

// Returns 0 when signatureFile holds a signature of manifest made with the
// private half of the publisher's key, -1 otherwise. keySetting is an Ed25519
// public key as PEM text, or the path of a PEM file holding one; a key that
// cannot be read or is of another type verifies nothing.
int VerifyManifestSignature(const std::string& keySetting, std::string_view manifest,
                            std::string_view signatureFile);
