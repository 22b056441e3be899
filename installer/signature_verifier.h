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

// Whether the policy's trust setting is one this verifier can use: a bundle
// named by an absolute path where the verifier checks against a bundle (a
// relative one would be looked up in the current folder, the save folder);
// any where it trusts the system's own store.
bool TrustSettingUsable(const InstallerPolicy& policy);

// Verifies the opened file itself, whatever its path names meanwhile.
// Blocks for up to policy.verifyLimit.
VerifierAnswer VerifyPublisherSignature(const CInstallerFile& file, const InstallerPolicy& policy);
