/*
 * Turns an opened installer into one verdict through a chain of checks in which the first failure
 * decides. CheckInstaller looks at the settings and the open status, then reads the signature
 * block through the file's own handle, parses it, and tests its digests and pins. Only a file that
 * passes all of these reaches VerifyPublisherSignature, whose answer becomes the final verdict.
 */
#include "installer_gate.h"

#include "authenticode_signature.h"
#include "pe_signature_block.h"
#include "publisher_pins.h"
#include "signature_verifier.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// CheckInstaller calls this only for a status other than Opened, so the Trusted below never
// becomes its answer.
GateVerdict FromOpenStatus(CInstallerFile::Status status) {
    switch (status) {
    case CInstallerFile::Status::Opened:
        return GateVerdict::Trusted;
    case CInstallerFile::Status::Missing:
        return GateVerdict::Missing;
    case CInstallerFile::Status::Link:
        return GateVerdict::Link;
    case CInstallerFile::Status::NotRegularFile:
        break;
    }
    return GateVerdict::NotRegularFile;
}

} // namespace

const char* GateVerdictName(GateVerdict verdict) {
    switch (verdict) {
    case GateVerdict::Trusted:
        return "trusted";
    case GateVerdict::BadSetting:
        return "bad setting";
    case GateVerdict::Missing:
        return "missing";
    case GateVerdict::Link:
        return "link";
    case GateVerdict::NotRegularFile:
        return "not a regular file";
    case GateVerdict::NotSigned:
        return "not signed";
    case GateVerdict::MalformedSignature:
        return "malformed signature";
    case GateVerdict::WeakDigest:
        return "weak digest";
    case GateVerdict::PinMismatch:
        return "pin mismatch";
    case GateVerdict::Untrusted:
        return "untrusted";
    case GateVerdict::VerifierTimedOut:
        return "verifier timed out";
    case GateVerdict::VerifierUnavailable:
        return "verifier unavailable";
    case GateVerdict::Changed:
        return "changed";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

GateVerdict CheckInstaller(const CInstallerFile& file, const InstallerPolicy& policy) {
    const std::optional<std::vector<CertificateFingerprint>>& pins = policy.pins;
    // This test must stay ahead of the uses of pins-> below, which need a list to be present.
    if (!pins || !TrustSettingUsable(policy)) {
        return GateVerdict::BadSetting;
    }
    if (file.OpenStatus() != CInstallerFile::Status::Opened) {
        return FromOpenStatus(file.OpenStatus());
    }

    const PeSignatureBlock block =
        ReadPeSignatureBlock([&file](uint64_t offset, uint8_t* buffer,
                                     size_t size) { return file.ReadAt(offset, buffer, size); },
                             file.Size());
    switch (block.status) {
    case SignatureBlockStatus::Found:
        break;
    case SignatureBlockStatus::NotProgram:
    case SignatureBlockStatus::Unsigned:
        return GateVerdict::NotSigned;
    case SignatureBlockStatus::Malformed:
        return GateVerdict::MalformedSignature;
    }
    const std::optional<AuthenticodeSignature> signature = ParseAuthenticodeSignature(block.pkcs7);
    if (!signature) {
        return GateVerdict::MalformedSignature;
    }
    // A signatureAlgorithmDigest of 0 names no digest and is passed over, while signerDigest must
    // be strong regardless: SHA-256 with rsaEncryption passes, SHA-256 with sha1WithRSAEncryption
    // is weak.
    if (!IsStrongDigest(signature->signerDigest) || !IsStrongDigest(signature->fileDigest) ||
        (signature->signatureAlgorithmDigest != 0 &&
         !IsStrongDigest(signature->signatureAlgorithmDigest))) {
        return GateVerdict::WeakDigest;
    }
    // Without the test for an empty list, find would match nothing and refuse every publisher.
    if (!pins->empty() &&
        std::find(pins->begin(), pins->end(), signature->signerFingerprint) == pins->end()) {
        return GateVerdict::PinMismatch;
    }
    // Runs last because it may block for up to policy.verifyLimit, and it is needed even after a
    // pin match, which only compares a certificate found in the encoding.
    switch (VerifyPublisherSignature(file, policy)) {
    case VerifierAnswer::Trusted:
        return GateVerdict::Trusted;
    case VerifierAnswer::Refused:
        return GateVerdict::Untrusted;
    case VerifierAnswer::TimedOut:
        return GateVerdict::VerifierTimedOut;
    case VerifierAnswer::Unavailable:
        return GateVerdict::VerifierUnavailable;
    }
    return GateVerdict::Untrusted;
}
