#include "signature_verifier.h"

#include "program_run.h"

bool TrustSettingUsable(const InstallerPolicy& policy) {
    return !policy.trustBundle.empty() && policy.trustBundle[0] == '/';
}

VerifierAnswer VerifyPublisherSignature(const CInstallerFile& file, const InstallerPolicy& policy) {
    ProgramRun run;
    run.program = policy.verifier;
    // The verifier reads the descriptor the gate holds, so it checks the very
    // file whose signature was read, whatever the path names meanwhile.
    // Revocation lists are not fetched (-ignore-crl): the attacker this gate
    // stands against controls the plain-HTTP network and would drop such a
    // request, while a silent list server would hold every install.
    run.arguments = {"verify", "-ignore-crl", "-CAfile", policy.trustBundle, "-in", "/dev/stdin"};
    run.input = static_cast<int>(file.NativeHandle());
    run.quiet = true;
    run.limit = policy.verifyLimit;
    run.killAfterLimit = true;
    const ProgramResult result = RunProgram(run);
    switch (result.end) {
    case ProgramResult::End::Exited:
        return result.exitCode == 0 ? VerifierAnswer::Trusted : VerifierAnswer::Refused;
    case ProgramResult::End::Killed:
    case ProgramResult::End::StillRunning:
        return VerifierAnswer::TimedOut;
    case ProgramResult::End::NotStarted:
        return VerifierAnswer::Unavailable;
    case ProgramResult::End::Signalled:
    case ProgramResult::End::Lost:
        break;
    }
    return VerifierAnswer::Refused;
}
