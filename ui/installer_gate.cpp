/*
 * Decides whether an installer may be started and gives the answer as one verdict. CheckInstaller
 * tests the settings, how the file opened, its signature block, the digests and the publisher pin,
 * and only then starts the external verifier; the first test that objects settles the verdict. The
 * tests share one CInstallerFile instead of opening the path again. Acceptance comes only from
 * RunVerifier.
 */
#include "installer_gate.h"

#include "authenticode_signature.h"
#include "pe_signature_block.h"
#include "program_run.h"
#include "publisher_pins.h"
#include "settings.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// CheckInstaller calls this only once Opened is ruled out, so the Trusted branch cannot let a file
// skip the later tests. A value outside the enumeration ends as a refusal.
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

// Passes on one outcome alone, an exit with code 0 within the limit; every other end is a refusal,
// with its own verdict where the cause is known.
GateVerdict RunVerifier(const CInstallerFile& file, const std::string& bundle,
                        const InstallerTools& tools) {
    ProgramRun run;
    run.program = tools.verifier;
    // The verifier reads the descriptor the gate holds, so it checks the very
    // file whose signature was read, whatever the path names meanwhile.
    // Revocation lists are not fetched (-ignore-crl): the attacker this gate
    // stands against controls the plain-HTTP network and would drop such a
    // request, while a silent list server would hold every install.
    run.arguments = {"verify", "-ignore-crl", "-CAfile", bundle, "-in", "/dev/stdin"};
    // This descriptor becomes the verifier's standard input, which is what "/dev/stdin" in the
    // arguments refers to.
    run.input = file.Descriptor();
    run.quiet = true;
    run.limit = tools.verifyLimit;
    run.killAfterLimit = true;
    const ProgramResult result = RunProgram(run);
    switch (result.end) {
    case ProgramResult::End::Exited:
        return result.exitCode == 0 ? GateVerdict::Trusted : GateVerdict::Untrusted;
    case ProgramResult::End::Killed:
    case ProgramResult::End::StillRunning:
        return GateVerdict::VerifierTimedOut;
    case ProgramResult::End::NotStarted:
        return GateVerdict::VerifierUnavailable;
    // The verifier ended without an exit code to judge, so there is no approval to rely on.
    case ProgramResult::End::Signalled:
    case ProgramResult::End::Lost:
        break;
    }
    return GateVerdict::Untrusted;
}

} // namespace

InstallerTools DefaultInstallerTools() {
    // Only the two program paths are set here; the time limits stay as InstallerTools has them.
    InstallerTools tools;
    tools.verifier = KORVATH_VERIFIER_PATH;
    tools.opener = KORVATH_OPENER_PATH;
    return tools;
}

// Wording for the log line StartInstaller writes on a refusal. The switch has no default, so a
// compiler can warn when a new verdict lacks a name.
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
    return "?";
}

GateVerdict CheckInstaller(const CInstallerFile& file, const InstallerTools& tools) {
    const std::optional<std::vector<CertificateFingerprint>> pins =
        ParsePublisherPins(PublisherPinSetting());
    // A relative bundle would be looked up in the current folder, the save folder.
    const std::string bundle = TrustCaSetting();
    // Settings are judged before the file, so a bad one is reported whatever the file is like.
    // Pins that could not be parsed refuse here, while a parsed but empty list is valid and turns
    // off the pin test below.
    if (!pins || bundle.empty() || bundle[0] != '/') {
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
    // A block can be found and still not parse; that is reported as malformed, not as unsigned.
    const std::optional<AuthenticodeSignature> signature = ParseAuthenticodeSignature(block.pkcs7);
    if (!signature) {
        return GateVerdict::MalformedSignature;
    }
    // The signer's digest and the file's digest must both be strong. The signature algorithm's
    // digest is judged only when it is not 0.
    if (!IsStrongDigest(signature->signerDigest) || !IsStrongDigest(signature->fileDigest) ||
        (signature->signatureAlgorithmDigest != 0 &&
         !IsStrongDigest(signature->signatureAlgorithmDigest))) {
        return GateVerdict::WeakDigest;
    }
    // With pins set, the signer's fingerprint must equal one of them. A match only shows which
    // certificate the file carries, not that the signature holds, so the verifier still has to
    // run.
    if (!pins->empty() &&
        std::find(pins->begin(), pins->end(), signature->signerFingerprint) == pins->end()) {
        return GateVerdict::PinMismatch;
    }
    return RunVerifier(file, bundle, tools);
}
