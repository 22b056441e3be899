#pragma once

#include "manifest_signature.h"

#include <string>
#include <string_view>

// A publisher's Ed25519 key pair as PEM texts: the private key (PKCS #8,
// unencrypted) and its public key (SubjectPublicKeyInfo), which the
// downloader is given.
struct PublisherKeyPair {
    std::string privatePem;
    std::string publicPem;
};

// A new key pair from the system's random source; false with the reason.
bool MakePublisherKeyPair(PublisherKeyPair& pair, std::string& error);

// Signs bytes with the Ed25519 private key in privatePem, and gives the
// public key that verifies it; false with the reason (not a private key, or
// not an Ed25519 one).
bool SignWithPublisherKey(const std::string& privatePem, std::string_view bytes,
                          ManifestSignature& signature, std::string& publicPem, std::string& error);
