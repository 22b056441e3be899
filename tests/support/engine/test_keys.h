#pragma once

#include <string>
#include <string_view>

// A key pair of the given type ("ED25519", "RSA", "RSA-512", "EC"), both halves
// as PEM text. Made by the tests themselves, independently of the tool.
struct TestKeyPair {
    std::string privatePem;
    std::string publicPem;
};
TestKeyPair MakeTestKeyPair(const char* type = "ED25519");

// The raw signature of bytes with a private key (64 bytes for Ed25519 and for
// RSA-512, whose signatures are of the same length).
std::string SignTestBytes(const std::string& privatePem, std::string_view bytes);

// The signature in base64, as a .sig file holds it (no line end).
std::string Base64Text(std::string_view bytes);
