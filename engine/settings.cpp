/*
 * Reads each setting from the environment anew at every call and falls back to its built-in
 * default.
 */
#include "settings.h"

#include <cstdlib>

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so it cannot blank a default. The value is copied
    // because later environment changes may invalidate getenv's pointer.
    return value && *value ? std::string(value) : std::string(fallback);
}

} // namespace

std::string ManifestUrlSetting() {
    return FromEnvironment("KORVATH_MANIFEST_URL", KORVATH_MANIFEST_URL_DEFAULT);
}

std::string BannerUrlSetting() {
    return FromEnvironment("KORVATH_BANNER_URL", KORVATH_BANNER_URL_DEFAULT);
}

std::string TrustCaSetting() {
    return FromEnvironment("KORVATH_TRUST_CA", KORVATH_TRUST_CA_DEFAULT);
}

std::string PublisherPinSetting() {
    return FromEnvironment("KORVATH_PUBLISHER_SHA256", KORVATH_PUBLISHER_SHA256_DEFAULT);
}

std::string ManifestKeySetting() {
    return FromEnvironment("KORVATH_MANIFEST_KEY", KORVATH_MANIFEST_KEY_DEFAULT);
}
