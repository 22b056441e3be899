#pragma once

#include "installer_policy.h"

// The policy built in: the trusted bundle and the pins of the build's
// settings, the verifier and the opener found when it was built.
InstallerPolicy BuiltInInstallerPolicy();

// The built-in policy with the environment's overrides: KORVATH_TRUST_CA for
// the bundle, KORVATH_PUBLISHER_SHA256 for the pins (an empty variable leaves
// the built-in value). Read once, when the program starts.
InstallerPolicy InstallerPolicyFromEnvironment();
