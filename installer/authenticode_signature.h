#pragma once

#include "publisher_pins.h"

#include <cstdint>
#include <optional>
#include <vector>

// What the gate needs to know of a program's signature, read from its PKCS#7
// encoding. Digests are OpenSSL NIDs.
struct AuthenticodeSignature {
    // The digest the signer's signature is made over.
    int signerDigest = 0;
    // The digest the signature algorithm itself names (sha1WithRSAEncryption,
    // ...); 0 for a plain key algorithm such as rsaEncryption.
    int signatureAlgorithmDigest = 0;
    // The digest of the file that the signature covers.
    int fileDigest = 0;
    // SHA-256 of the signing (leaf) certificate's DER encoding.
    CertificateFingerprint signerFingerprint{};
};

// Nothing unless der is one PKCS#7 SignedData holding Authenticode content,
// exactly one signer and that signer's certificate.
std::optional<AuthenticodeSignature> ParseAuthenticodeSignature(const std::vector<uint8_t>& der);

// SHA-256 or stronger.
bool IsStrongDigest(int nid);
