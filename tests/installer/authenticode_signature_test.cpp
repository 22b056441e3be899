// The Authenticode reading over a program signed for real by the signing tool
// (the committed seed of the signature block's fuzz corpus), and over damaged
// copies of its signature.
#include "authenticode_signature.h"
#include "file_bytes.h"
#include "pe_signature_block.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The seed's first byte is the fuzz target's mode; the program follows.
std::vector<uint8_t> SignedProgram() {
    // The corpus folder is a string literal macro, joined to the file name by the compiler, so the
    // build has to define it.
    const std::string seed = ReadBytes(KORVATH_SIGNATURE_CORPUS "/real_signed");
    // Two bytes are the least that leave a program after the mode byte. A shorter seed gives an
    // empty program.
    if (seed.size() < 2) {
        return {};
    }
    return std::vector<uint8_t>(seed.begin() + 1, seed.end());
}

// Hands the PE reader a callback over the program in memory and takes the PKCS#7 bytes out of the
// block it finds. Any status but Found gives an empty vector, which the tests assert against
// before they parse.
std::vector<uint8_t> SignatureOf(const std::vector<uint8_t>& program) {
    const PeSignatureBlock block = ReadPeSignatureBlock(
        [&](uint64_t offset, uint8_t* buffer, size_t size) {
            // Subtracting keeps the check from overflowing, as offset + size could. In a program
            // of 100 bytes, offset 90 leaves 10, so a read of 20 is refused and a read of 10
            // passes.
            if (offset > program.size() || size > program.size() - offset) {
                return false;
            }
            std::memcpy(buffer, program.data() + offset, size);
            return true;
        },
        program.size());
    return block.status == SignatureBlockStatus::Found ? block.pkcs7 : std::vector<uint8_t>{};
}

TEST(AuthenticodeSignature, ReadsTheDigestsAndSignerOfARealSignature) {
    const std::vector<uint8_t> der = SignatureOf(SignedProgram());
    ASSERT_FALSE(der.empty());
    const auto signature = ParseAuthenticodeSignature(der);
    ASSERT_TRUE(signature.has_value());
    // Signed with -h sha256 and an RSA key.
    EXPECT_EQ(signature->signerDigest, NID_sha256);
    EXPECT_EQ(signature->fileDigest, NID_sha256);
    // An RSA signature algorithm may be written as plain rsaEncryption, which names no digest, so
    // 0 passes as well as SHA-256.
    EXPECT_TRUE(signature->signatureAlgorithmDigest == 0 ||
                signature->signatureAlgorithmDigest == NID_sha256);
    // An all-zero fingerprint would mean that no signer certificate was read. Which certificate it
    // is stays unchecked here.
    EXPECT_NE(signature->signerFingerprint, CertificateFingerprint{});
}

TEST(AuthenticodeSignature, RefusesDamagedEncodings) {
    const std::vector<uint8_t> der = SignatureOf(SignedProgram());
    // Guards the edits below: writing byte 0, cutting the last byte and halving all need a
    // signature that is not tiny.
    ASSERT_GT(der.size(), 16u);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> notSequence = der;
    // 0x30 is the DER tag of a sequence and 0x31 that of a set. Length and contents stay as they
    // were, so the tag alone is wrong.
    notSequence[0] = 0x31;
    std::vector<uint8_t> trailing = der;
    // The outer DER length still describes the original size, which leaves this byte over after a
    // complete structure.
    trailing.push_back(0);
    const Row rows[] = {
        {"nothing", {}},
        {"cut by one byte", std::vector<uint8_t>(der.begin(), der.end() - 1)},
        {"cut in half", std::vector<uint8_t>(der.begin(), der.begin() + der.size() / 2)},
        {"a byte after it", trailing},
        {"a set instead of a sequence", notSequence},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(ParseAuthenticodeSignature(row.bytes).has_value());
    }
}

TEST(AuthenticodeSignature, OnlySha256AndStrongerAreStrong) {
    // SHA-224 counts as weak although it belongs to the SHA-2 family, and NID_undef stands for a
    // digest that was not recognised.
    const struct {
        int nid;
        bool strong;
    } rows[] = {
        {NID_md5, false},   {NID_sha1, false},  {NID_sha224, false}, {NID_sha256, true},
        {NID_sha384, true}, {NID_sha512, true}, {NID_undef, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(OBJ_nid2sn(row.nid));
        EXPECT_EQ(IsStrongDigest(row.nid), row.strong);
    }
}

} // namespace
