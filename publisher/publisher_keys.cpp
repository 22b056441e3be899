/*
 * Makes Ed25519 key pairs and signs bytes with them through OpenSSL, keeping keys as PEM text at
 * the interface. Both public functions write PEM through a memory BIO, and share PublicPem so that
 * a new pair and a signature give the public key in the same form. Each OpenSSL step must succeed
 * before the next runs, and the owning pointers release what was made on each return. Failures of
 * OpenSSL itself go through OpenSslReason.
 */
#include "publisher_keys.h"

#include "openssl_pointers.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>

namespace {

// The reason OpenSSL gives for its last failure, and an empty queue after it.
std::string OpenSslReason(const char* what) {
    // Peeks at the newest queued error; code 0 means the queue is empty, and then what stands
    // alone as the reason.
    const unsigned long code = ERR_peek_last_error();
    std::string reason = what;
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        reason += " (";
        reason += text;
        reason += ")";
    }
    ERR_clear_error();
    return reason;
}

// The BIO keeps ownership of data, so the text is copied out while the BIO still lives. An empty
// buffer counts as failure.
bool PemText(BIO* bio, std::string& text) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0) {
        return false;
    }
    text.assign(data, static_cast<size_t>(length));
    return true;
}

bool PublicPem(EVP_PKEY* key, std::string& text) {
    BioPointer bio(BIO_new(BIO_s_mem()));
    return bio && PEM_write_bio_PUBKEY(bio.get(), key) == 1 && PemText(bio.get(), text);
}

} // namespace

bool MakePublisherKeyPair(PublisherKeyPair& pair, std::string& error) {
    KeyPointer key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        error = OpenSslReason("cannot make an Ed25519 key");
        return false;
    }
    BioPointer bio(BIO_new(BIO_s_mem()));
    // The null cipher is what leaves the private key unencrypted. privatePem is filled before
    // publicPem, so pair is complete only when this returns true.
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        !PemText(bio.get(), pair.privatePem) || !PublicPem(key.get(), pair.publicPem)) {
        error = OpenSslReason("cannot write the key as PEM");
        return false;
    }
    return true;
}

bool SignWithPublisherKey(const std::string& privatePem, std::string_view bytes,
                          ManifestSignature& signature, std::string& publicPem,
                          std::string& error) {
    // BIO_new_mem_buf takes an int length, so a larger size would not survive the cast below.
    if (privatePem.size() > INT_MAX) {
        error = "the key file is too large";
        return false;
    }
    // This BIO reads privatePem in place without a copy, so the string must stay unchanged while
    // the BIO is in use.
    BioPointer bio(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
    // No pass phrase prompt: an encrypted key is refused rather than asked for.
    KeyPointer key(bio ? PEM_read_bio_PrivateKey(
                             bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                       : nullptr);
    if (!key) {
        error = OpenSslReason("not an unencrypted PEM private key");
        return false;
    }
    // A PEM key of another type, such as RSA, parses well and is stopped only here.
    if (EVP_PKEY_is_a(key.get(), "ED25519") != 1) {
        error = "not an Ed25519 key";
        return false;
    }
    DigestContextPointer context(EVP_MD_CTX_new());
    size_t length = signature.size();
    // No digest is named because Ed25519 does its own hashing and signs the message in one call.
    // length goes in as the room in signature and comes back as the bytes written; the two must
    // agree.
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                              nullptr) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        length != signature.size()) {
        error = OpenSslReason("cannot sign");
        return false;
    }
    if (!PublicPem(key.get(), publicPem)) {
        error = OpenSslReason("cannot write the public key");
        return false;
    }
    return true;
}
