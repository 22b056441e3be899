#pragma once

#include "installer_file.h"
#include "installer_policy.h"

// Why the gate let an installer through or not, in the order it checks.
enum class GateVerdict {
    Trusted,
    BadSetting,     // the pins are no list of fingerprints, or the verifier cannot use the trust
                    // setting
    Missing,        // nothing to open at the path
    Link,           // a symbolic link at the path
    NotRegularFile, // a folder, a pipe, a device
    NotSigned,      // not a program, or no signature
    MalformedSignature,  // not one Authenticode signature closing the file
    WeakDigest,          // a digest weaker than SHA-256 in the signature or for the file
    PinMismatch,         // signed by a certificate the pin does not name
    Untrusted,           // the verifier refuses it (on Linux against the trusted bundle)
    VerifierTimedOut,    // no answer within the bound; the verifier was killed
    VerifierUnavailable, // the verifier could not be run
    Changed,             // the file or what its path names changed after it was opened
};

const char* GateVerdictName(GateVerdict verdict);

// Checks the opened installer: its signature must verify with the
// platform's verifier (on Linux against the policy's trusted bundle; on
// Windows against the system's store), use SHA-256 or stronger for the signature and the
// file digest, and, when the policy holds pins, come from a certificate they
// name. Revocation lists are not fetched. Blocks for up to
// policy.verifyLimit. Never answers Changed: the caller compares the file
// with its path right before it opens it.
GateVerdict CheckInstaller(const CInstallerFile& file, const InstallerPolicy& policy);
