#pragma once

#include "installer_file.h"
#include "installer_policy.h"

// The platform's own check of a program's publisher signature.
enum class VerifierAnswer {
    Trusted,     // the signature verifies and chains to the trusted bundle
    Refused,     // anything else the verifier says
    TimedOut,    // no answer within policy.verifyLimit; the verifier was ended
    Unavailable, // the verifier could not be run
};

// Verifies the opened file itself, whatever its path names meanwhile.
// Blocks for up to policy.verifyLimit.
VerifierAnswer VerifyPublisherSignature(const CInstallerFile& file, const InstallerPolicy& policy);
