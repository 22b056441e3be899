#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

// Owners of the OpenSSL objects that the engine and the publisher's tool hold.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using BioPointer = std::unique_ptr<BIO, BioDeleter>;
using DigestContextPointer = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;
