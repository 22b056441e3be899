/*
 * Makes signed and unsigned programs for tests, with keys and certificates of its own. The
 * constructor writes two tiny programs, a CA certificate, one signing key and a certificate per
 * signer, and keeps each signer's SHA-256 fingerprint under its id. Sign and SignMixed then pass
 * those files by path to the osslsigncode command, so the folder must stay in place as long as
 * they are used. A failed key, certificate or PEM file throws from the constructor, while a failed
 * tool run comes back as false.
 */
#include "signed_installers.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// In seconds, the unit X509_gmtime_adj takes for its offset.
constexpr long kDay = 24 * 60 * 60;

// Lets unique_ptr release OpenSSL objects with their own free function, so a throw from Require on
// the way leaks no key or certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("signing fixture: ") + what);
    }
}

// RSA for the signer (every digest, MD5 included, can be signed with it);
// quick elliptic-curve keys for the authorities.
KeyPtr NewKey(bool rsa) {
    // The call is variadic and reads the RSA size as a size_t; a plain int 2048 would be passed
    // with the wrong type.
    KeyPtr key(rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                   : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Require(key != nullptr, "key");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The "hash" and "keyid" values are worked out from these two certificates, so both must
    // already carry their public keys.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr, value);
    // X509_add_ext stores a copy, at the end because of -1, so the extension made here still has
    // to be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Times are offsets, negative for the past. crlUrl is read only when authority is false, and an
// empty one adds no CRL extension.
struct CertificatePlan {
    const char* name;
    long validFrom; // seconds from now
    long validUntil;
    bool authority;
    std::string crlUrl;
};

// issuer and issuerKey null: self-signed.
CertificatePtr NewCertificate(const CertificatePlan& plan, EVP_PKEY* key, X509* issuer,
                              EVP_PKEY* issuerKey) {
    // Counts on across calls, so certificates from one CA get different serials even with equal
    // names; issuer and serial together identify a signer's certificate in a PKCS#7 signature. The
    // first one gets 1001.
    static long serial = 1000;
    CertificatePtr certificate(X509_new());
    X509* c = certificate.get();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(c), plan.validFrom);
    X509_gmtime_adj(X509_getm_notAfter(c), plan.validUntil);
    X509_set_pubkey(c, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(plan.name), -1, -1, 0);
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    // The subject key identifier goes in first: the authority one copies it from the issuer, which
    // for a self-signed certificate is this same object.
    AddExtension(c, signer, NID_subject_key_identifier, "hash");
    AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (plan.authority) {
        AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(c, signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(c, signer, NID_ext_key_usage, "codeSigning");
        if (!plan.crlUrl.empty()) {
            AddExtension(c, signer, NID_crl_distribution_points, ("URI:" + plan.crlUrl).c_str());
        }
    }
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign returns the signature's size, hence the test for more than 0.
    Require(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "certificate signature");
    return certificate;
}

// Writes the certificate, or the key when certificate is null. The key goes out unencrypted, so no
// passphrase is needed to use it. The file is closed before the result is checked, so a throw
// doesn't leave it open.
void WritePem(const fs::path& path, X509* certificate, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    Require(file != nullptr, "file");
    const bool ok =
        certificate ? PEM_write_X509(file, certificate) == 1
                    : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    Require(ok, "PEM");
}

// Hashes the certificate's whole DER encoding; the 32 bytes become 64 uppercase digits without
// separators.
std::string Sha256Hex(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    Require(X509_digest(certificate, EVP_sha256(), digest, &length) == 1, "fingerprint");
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", digest[i]);
        hex += pair;
    }
    return hex;
}

// Copies value in the host's byte order, which matches the little-endian PE format on a
// little-endian host. Callers name T because it sets the field's width; a bare literal would be
// written as a 4-byte int.
template <typename T> void Put(std::string& data, size_t offset, T value) {
    std::memcpy(data.data() + offset, &value, sizeof(value));
}

// A minimal program image: headers, one code section, 1 KiB; PE32 or, for a
// 64-bit program, PE32+.
std::string TinyProgram(bool sixtyFour) {
    std::string image(0x400, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    Put<uint32_t>(image, 0x3C, 0x40);
    std::memcpy(image.data() + 0x40, "PE\0\0", 4);
    const size_t coff = 0x44;
    const uint16_t optionalSize = sixtyFour ? 0xF0 : 0xE0;
    Put<uint16_t>(image, coff, sixtyFour ? 0x8664 : 0x14C); // machine
    Put<uint16_t>(image, coff + 2, 1);                      // sections
    Put<uint16_t>(image, coff + 16, optionalSize);
    Put<uint16_t>(image, coff + 18, sixtyFour ? 0x0022 : 0x0102);
    const size_t optional = coff + 20;
    Put<uint16_t>(image, optional, sixtyFour ? 0x20B : 0x10B);
    Put<uint32_t>(image, optional + 4, 0x200);   // code size
    Put<uint32_t>(image, optional + 16, 0x1000); // entry point
    Put<uint32_t>(image, optional + 20, 0x1000); // code base
    // The 8-byte image base of PE32+ fills the same bytes, 24 to 31, as the data base and image
    // base of PE32, so the offsets from 32 to 68 are shared.
    if (sixtyFour) {
        Put<uint64_t>(image, optional + 24, 0x140000000); // image base
    } else {
        Put<uint32_t>(image, optional + 24, 0x1000);   // data base
        Put<uint32_t>(image, optional + 28, 0x400000); // image base
    }
    Put<uint32_t>(image, optional + 32, 0x1000); // section alignment
    Put<uint32_t>(image, optional + 36, 0x200);  // file alignment
    Put<uint16_t>(image, optional + 40, sixtyFour ? 6 : 4);
    Put<uint16_t>(image, optional + 48, sixtyFour ? 6 : 4);
    // One 0x1000 page for the headers and one for the section.
    Put<uint32_t>(image, optional + 56, 0x2000); // image size
    Put<uint32_t>(image, optional + 60, 0x200);  // headers size
    Put<uint16_t>(image, optional + 68, 2);      // subsystem
    if (sixtyFour) {
        Put<uint64_t>(image, optional + 72, 0x100000); // stack and heap sizes
        Put<uint64_t>(image, optional + 80, 0x1000);
        Put<uint64_t>(image, optional + 88, 0x100000);
        Put<uint64_t>(image, optional + 96, 0x1000);
        Put<uint32_t>(image, optional + 108, 16); // data directories
    } else {
        Put<uint32_t>(image, optional + 72, 0x100000);
        Put<uint32_t>(image, optional + 76, 0x1000);
        Put<uint32_t>(image, optional + 80, 0x100000);
        Put<uint32_t>(image, optional + 84, 0x1000);
        Put<uint32_t>(image, optional + 92, 16);
    }
    const size_t section = optional + optionalSize;
    std::memcpy(image.data() + section, ".text", 5);
    Put<uint32_t>(image, section + 8, 0x1000);
    Put<uint32_t>(image, section + 12, 0x1000);
    Put<uint32_t>(image, section + 16, 0x200);
    Put<uint32_t>(image, section + 20, 0x200);
    Put<uint32_t>(image, section + 36, 0x60000020);
    // The entry point 0x1000 is the section's start in memory, and its raw data begins at 0x200,
    // so this is the first byte to run.
    image[0x200] = static_cast<char>(0xC3);
    return image;
}

} // namespace

CSignedInstallers::CSignedInstallers(const fs::path& folder, const std::string& crlUrl)
    : folder(folder) {
    // WritePem can't create a missing directory, so the folder has to exist before the key and
    // certificates are written.
    fs::create_directories(folder);
    std::ofstream(PlainProgram(), std::ios::binary) << TinyProgram(false);
    std::ofstream(PlainProgram(true), std::ios::binary) << TinyProgram(true);

    const KeyPtr caKey = NewKey(false);
    const CertificatePtr ca = NewCertificate({"Korvath Test CA", -kDay, 30 * kDay, true, {}},
                                             caKey.get(), nullptr, nullptr);
    const KeyPtr strangerCaKey = NewKey(false);
    const CertificatePtr strangerCa = NewCertificate({"Stranger CA", -kDay, 30 * kDay, true, {}},
                                                     strangerCaKey.get(), nullptr, nullptr);
    // Only this CA is written out. The stranger's CA stays in memory, so a check against CaFile
    // finds no root for its signer.
    WritePem(CaFile(), ca.get(), nullptr);

    struct Signer {
        const char* id;
        CertificatePlan plan;
        bool stranger;
    };
    // The id names the .crt file, the fingerprint entry and the signer argument of Sign. Four
    // signers share one common name and differ in issuer, dates or CRL address, so the name alone
    // can't tell them apart. The expired one was valid from 60 to 30 days ago.
    const Signer signers[] = {
        {"publisher", {"Korvath Test Publisher", -kDay, 30 * kDay, false, {}}, false},
        {"other", {"Other Publisher", -kDay, 30 * kDay, false, {}}, false},
        {"stranger", {"Korvath Test Publisher", -kDay, 30 * kDay, false, {}}, true},
        {"expired", {"Korvath Test Publisher", -60 * kDay, -30 * kDay, false, {}}, false},
        {"crl", {"Korvath Test Publisher", -kDay, 30 * kDay, false, crlUrl}, false},
    };
    // One key for every signer: the outcomes depend on the certificates.
    const KeyPtr signingKey = NewKey(true);
    WritePem(folder / "signing.key", nullptr, signingKey.get());
    for (const Signer& signer : signers) {
        const CertificatePtr certificate =
            signer.stranger ? NewCertificate(signer.plan, signingKey.get(), strangerCa.get(),
                                             strangerCaKey.get())
                            : NewCertificate(signer.plan, signingKey.get(), ca.get(), caKey.get());
        WritePem(folder / (std::string(signer.id) + ".crt"), certificate.get(), nullptr);
        fingerprints[signer.id] = Sha256Hex(certificate.get());
    }
}

namespace {

// True only if the shell ran and the command exited with 0; a tool that isn't installed gives
// false too. Its output is dropped.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

} // namespace

bool CSignedInstallers::Sign(const std::string& signer, const std::string& digest,
                             const fs::path& out, bool sixtyFour) const {
    // An older file goes first, so whatever is at out afterwards comes from this call.
    fs::remove(out);
    return Run("osslsigncode sign -h " + digest + " -certs " + Quoted(folder / (signer + ".crt")) +
               " -key " + Quoted(folder / "signing.key") + " -in " +
               Quoted(PlainProgram(sixtyFour)) + " -out " + Quoted(out));
}

// Signs in three steps so that the digest of the file and the digest of the signer can differ, for
// example SHA-256 inside and MD5 outside. A failure in either of the first two steps ends the
// chain with false. The intermediate files have fixed names, so calls on one folder must not
// overlap.
bool CSignedInstallers::SignMixed(const std::string& signer, const std::string& fileDigest,
                                  const std::string& signerDigest, const fs::path& out) const {
    const fs::path content = folder / "content.p7";
    const fs::path signature = folder / "signature.p7";
    fs::remove(content);
    fs::remove(signature);
    // The result depends on whether out exists, so a file left from an earlier call would pass for
    // success.
    fs::remove(out);
    // The tool checks what it attached against the system's CAs and reports
    // that failure; the file it wrote is what counts.
    return Run("osslsigncode extract-data -h " + fileDigest + " -in " + Quoted(PlainProgram()) +
               " -out " + Quoted(content)) &&
           Run("osslsigncode sign -h " + signerDigest + " -certs " +
               Quoted(folder / (signer + ".crt")) + " -key " + Quoted(folder / "signing.key") +
               " -in " + Quoted(content) + " -out " + Quoted(signature)) &&
           (Run("osslsigncode attach-signature -sigin " + Quoted(signature) + " -in " +
                Quoted(PlainProgram()) + " -out " + Quoted(out)),
            fs::exists(out));
}
