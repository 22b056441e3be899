/*
 * Decodes a DER-encoded PKCS#7 signature into the digests and the certificate fingerprint that
 * CheckInstaller judges. ParseAuthenticodeSignature decodes the outer structure, lets
 * FileDigestNid walk the signed content for the file's digest algorithm, then reads the algorithms
 * and certificate of the single signer. No signature is verified here: the result repeats what the
 * encoding claims. The OpenSSL objects the code owns sit in unique_ptrs, so an early return frees
 * them.
 */
#include "authenticode_signature.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// SpcIndirectDataContent, the content type of an Authenticode signature.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using DigestInfoPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;

void FreeCertificateList(STACK_OF(X509) * list) {
    sk_X509_free(list); // the certificates belong to the signature
}
using CertificateListPtr =
    std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertificateList>>;

// An OID that OpenSSL does not know gives NID_undef, which IsStrongDigest refuses.
int AlgorithmNid(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    return object ? OBJ_obj2nid(object) : NID_undef;
}

// Steps into a DER SEQUENCE at *p (of at most max bytes): its content's end,
// or nullptr.
const unsigned char* EnterSequence(const unsigned char** p, long max) {
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    const int flags = ASN1_get_object(p, &length, &tag, &objectClass, max);
    // Bit 0x80 marks a header that cannot be read or a length that runs past max.
    if ((flags & 0x80) || !(flags & V_ASN1_CONSTRUCTED) || tag != V_ASN1_SEQUENCE ||
        objectClass != V_ASN1_UNIVERSAL) {
        return nullptr;
    }
    // The call above moved *p past the header: for 30 03 02 01 05 it advanced by 2 and length is
    // 3, so the end lies 5 bytes from the start.
    return *p + length;
}

// The file digest's algorithm from SpcIndirectDataContent:
//   SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
std::optional<int> FileDigestNid(const ASN1_STRING* content) {
    const unsigned char* p = ASN1_STRING_get0_data(content);
    const unsigned char* const end = p + ASN1_STRING_length(content);
    // The string holds the outer header as well; its sequence must fill the string exactly, and
    // the nullptr of a failed read differs from end too.
    if (EnterSequence(&p, end - p) != end) {
        return std::nullopt;
    }
    const unsigned char* const dataEnd = EnterSequence(&p, end - p);
    if (!dataEnd) {
        return std::nullopt;
    }
    // The first member is skipped by its length, its content unread.
    p = dataEnd;
    DigestInfoPtr digestInfo(d2i_X509_SIG(nullptr, &p, end - p));
    if (!digestInfo || p != end) {
        return std::nullopt;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &digest);
    return AlgorithmNid(algorithm);
}

} // namespace

bool IsStrongDigest(int nid) {
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

std::optional<AuthenticodeSignature> ParseAuthenticodeSignature(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    // d2i_PKCS7 stops after one object, so p short of the end means trailing bytes, which are
    // refused.
    if (!pkcs7 || p != der.data() + der.size() || !PKCS7_type_is_signed(pkcs7.get())) {
        return std::nullopt;
    }
    const PKCS7_SIGNED* signedData = pkcs7->d.sign;
    const ObjectPtr indirectData(OBJ_txt2obj(kIndirectDataOid, 1));
    // The content's type is checked before value.sequence is read, because value is a union.
    if (!signedData || !signedData->contents || !indirectData ||
        OBJ_cmp(signedData->contents->type, indirectData.get()) != 0 ||
        !signedData->contents->d.other || signedData->contents->d.other->type != V_ASN1_SEQUENCE) {
        return std::nullopt;
    }
    AuthenticodeSignature signature;
    const std::optional<int> fileDigest =
        FileDigestNid(signedData->contents->d.other->value.sequence);
    if (!fileDigest) {
        return std::nullopt;
    }
    signature.fileDigest = *fileDigest;

    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
    // With a single signer, the digests and the fingerprint below describe the same one.
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
        return std::nullopt;
    }
    X509_ALGOR* digestAlgorithm = nullptr;
    X509_ALGOR* signatureAlgorithm = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(signers, 0), nullptr, &digestAlgorithm,
                                &signatureAlgorithm);
    signature.signerDigest = AlgorithmNid(digestAlgorithm);
    int keyNid = NID_undef;
    // sha256WithRSAEncryption yields NID_sha256 here; rsaEncryption has no entry, so the lookup
    // fails and NID_undef is stored.
    if (!OBJ_find_sigid_algs(AlgorithmNid(signatureAlgorithm), &signature.signatureAlgorithmDigest,
                             &keyNid)) {
        signature.signatureAlgorithmDigest = NID_undef;
    }

    // The list borrows its certificates from pkcs7; declared later, it is destroyed first.
    const CertificateListPtr signerCertificates(PKCS7_get0_signers(pkcs7.get(), nullptr, 0));
    if (!signerCertificates || sk_X509_num(signerCertificates.get()) != 1) {
        return std::nullopt;
    }
    unsigned int length = 0;
    if (!X509_digest(sk_X509_value(signerCertificates.get(), 0), EVP_sha256(),
                     signature.signerFingerprint.data(), &length) ||
        length != signature.signerFingerprint.size()) {
        return std::nullopt;
    }
    return signature;
}
