/*
 * Checks a detached Ed25519 signature over a manifest's bytes and converts such signatures to and
 * from their one-line base64 text. The check decodes the signature text, loads the key and hands
 * the manifest to OpenSSL in one call; any step that fails ends it with -1. Decoding uses the
 * encoder to decide whether a text is canonical, so the two must change together.
 */
#include "manifest_signature.h"

#include "openssl_pointers.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>

namespace {

// Base64 writes 3 bytes as 4 characters: 64 bytes make 21 full groups and one group for the last
// byte, 22 * 4 = 88, ending in "==".
constexpr size_t kSignatureTextLength = 88;

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

KeyPointer LoadPublicKey(const std::string& setting) {
    BioPointer bio;
    if (setting.find("-----BEGIN") != std::string::npos) {
        // BIO_new_mem_buf takes an int length and reads a negative one as "up to the terminating
        // zero", so a size that does not fit must not reach the cast.
        if (setting.size() > INT_MAX) {
            return nullptr;
        }
        bio.reset(BIO_new_mem_buf(setting.data(), static_cast<int>(setting.size())));
    } else {
        bio.reset(BIO_new_file(setting.c_str(), "r"));
    }
    if (!bio) {
        return nullptr;
    }
    KeyPointer key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Only Ed25519: a key of another type must not widen what is accepted.
    if (!key || EVP_PKEY_is_a(key.get(), "ED25519") != 1) {
        return nullptr;
    }
    return key;
}

int Verify(const std::string& keySetting, std::string_view manifest,
           std::string_view signatureFile) {
    // An empty setting is a failure, so a job without a key accepts no manifest here.
    if (keySetting.empty() || signatureFile.size() > kSignatureFileMaxBytes) {
        return -1;
    }
    const std::optional<ManifestSignature> signature = DecodeSignature(signatureFile);
    if (!signature) {
        return -1;
    }
    const KeyPointer key = LoadPublicKey(keySetting);
    if (!key) {
        return -1;
    }
    DigestContextPointer context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; it also needs the message whole,
    // hence the one-shot EVP_DigestVerify below.
    if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr,
                                            key.get(), nullptr) != 1) {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(manifest.data());
    // A mismatch gives 0 and other errors may give a negative value, so only exactly 1 counts as
    // success.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(), bytes,
                            manifest.size()) == 1
               ? 0
               : -1;
}

} // namespace

std::string EncodeSignature(const ManifestSignature& signature) {
    // EVP_EncodeBlock ends its text with a zero byte, which needs the extra place but is not in
    // the returned length.
    unsigned char text[kSignatureTextLength + 1];
    const int length = EVP_EncodeBlock(text, signature.data(), static_cast<int>(signature.size()));
    std::string encoded(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    encoded += '\n';
    return encoded;
}

std::optional<ManifestSignature> DecodeSignature(std::string_view text) {
    if (text.size() < kSignatureTextLength) {
        return std::nullopt;
    }
    for (const char c : text.substr(kSignatureTextLength)) {
        if (!IsWhiteSpace(c)) {
            return std::nullopt;
        }
    }
    const std::string_view encoded = text.substr(0, kSignatureTextLength);
    // The decoder skips white space and accepts other paddings; only the one
    // text that encodes the 64 bytes counts, so compare with its re-encoding.
    unsigned char decoded[kSignatureTextLength];
    const int length =
        EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encoded.data()),
                        static_cast<int>(encoded.size()));
    // EVP_DecodeBlock counts padding as data: 88 characters give 66, the last two being zeros that
    // stand for "==". Only the first 64 are copied.
    if (length < static_cast<int>(kSignatureBytes)) {
        return std::nullopt;
    }
    ManifestSignature signature;
    std::copy(decoded, decoded + kSignatureBytes, signature.begin());
    const std::string canonical = EncodeSignature(signature);
    if (std::string_view(canonical).substr(0, kSignatureTextLength) != encoded) {
        return std::nullopt;
    }
    return signature;
}

int VerifyManifestSignature(const std::string& keySetting, std::string_view manifest,
                            std::string_view signatureFile) {
    const int result = Verify(keySetting, manifest, signatureFile);
    // A failed parse or check leaves its reasons queued on this thread, where
    // the next TLS handshake would read them.
    ERR_clear_error();
    return result;
}
