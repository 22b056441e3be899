/*
 * Makes key pairs, signatures and base64 text straight from OpenSSL. Keys pass between the
 * functions as PEM text, so a test can store or alter them like any string. A failing key, BIO or
 * signing step throws through Require.
 */
#include "test_keys.h"

#include "openssl_pointers.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace {

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, hence the copy into a string before the BIO
    // goes.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

void Require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

} // namespace

TestKeyPair MakeTestKeyPair(const char* type) {
    KeyPointer key;
    // The string_view makes this compare characters; == on two char pointers would compare
    // addresses.
    if (std::string_view(type) == "RSA") {
        // The function is variadic: for RSA it reads the bit count as a size_t, so the cast is
        // needed, for EC a curve name, and for Ed25519 nothing more.
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    } else if (std::string_view(type) == "RSA-512") {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(512)));
    } else if (std::string_view(type) == "EC") {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    } else {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
    }
    Require(key != nullptr, "key generation failed");
    BioPointer privateBio(BIO_new(BIO_s_mem()));
    BioPointer publicBio(BIO_new(BIO_s_mem()));
    Require(privateBio && publicBio, "no memory BIO");
    // No cipher and no passphrase: SignTestBytes reads the key back without one.
    Require(PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr) == 1,
            "private PEM");
    Require(PEM_write_bio_PUBKEY(publicBio.get(), key.get()) == 1, "public PEM");
    return {BioText(privateBio.get()), BioText(publicBio.get())};
}

std::string SignTestBytes(const std::string& privatePem, std::string_view bytes) {
    // The BIO reads privatePem in place, without a copy.
    BioPointer bio(
        BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
    Require(bio != nullptr, "no memory BIO");
    KeyPointer key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Require(key != nullptr, "unreadable private key");
    DigestContextPointer context(EVP_MD_CTX_new());
    // No digest is named: Ed25519 accepts none, and for RSA and EC OpenSSL takes the key's
    // default.
    Require(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1,
            "sign init");
    unsigned char signature[512];
    // Goes in as the buffer's capacity and comes back as the signature's real length, for example
    // 256 for RSA with 2048 bits.
    size_t length = sizeof(signature);
    Require(EVP_DigestSign(context.get(), signature, &length,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1,
            "sign");
    return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string Base64Text(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes. 64 bytes need 4 * 22 + 1 = 89, cut to 88 below.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}
