/*
 * Fills the installer policy from build-time macros and lets two environment variables replace the
 * bundle and the pins. The verifier, the opener and both time limits do not come from the
 * environment.
 */
#include "installer_settings.h"

#include <cstdlib>

namespace {

// An unset variable (null) and an empty one both give the fallback.
std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

} // namespace

InstallerPolicy BuiltInInstallerPolicy() {
    InstallerPolicy policy;
    policy.trustBundle = KORVATH_TRUST_CA_DEFAULT;
    policy.pins = ParsePublisherPins(KORVATH_PUBLISHER_SHA256_DEFAULT);
    policy.verifier = KORVATH_VERIFIER_PATH;
    policy.opener = KORVATH_OPENER_PATH;
    return policy;
}

InstallerPolicy InstallerPolicyFromEnvironment() {
    InstallerPolicy policy = BuiltInInstallerPolicy();
    policy.trustBundle = FromEnvironment("KORVATH_TRUST_CA", KORVATH_TRUST_CA_DEFAULT);
    policy.pins = ParsePublisherPins(
        FromEnvironment("KORVATH_PUBLISHER_SHA256", KORVATH_PUBLISHER_SHA256_DEFAULT));
    return policy;
}
