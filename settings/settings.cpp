#include "settings.h"

#include <cstdlib>
#include <cstring>

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

} // namespace

std::string ManifestUrlSetting() {
    return FromEnvironment("KORVATH_MANIFEST_URL", KORVATH_MANIFEST_URL_DEFAULT);
}

std::string BannerUrlSetting() {
    return FromEnvironment("KORVATH_BANNER_URL", KORVATH_BANNER_URL_DEFAULT);
}

std::string ManifestKeySetting() {
    return FromEnvironment("KORVATH_MANIFEST_KEY", KORVATH_MANIFEST_KEY_DEFAULT);
}

unsigned ConnectionsSetting() {
    static_assert(KORVATH_CONNECTIONS_DEFAULT >= kMinConnections &&
                      KORVATH_CONNECTIONS_DEFAULT <= kMaxConnections,
                  "KORVATH_CONNECTIONS must be from 1 to 64");
    const char* value = std::getenv("KORVATH_CONNECTIONS");
    if (!value || !*value || std::strlen(value) > 2) {
        return KORVATH_CONNECTIONS_DEFAULT;
    }
    unsigned count = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9') {
            return KORVATH_CONNECTIONS_DEFAULT;
        }
        count = count * 10 + static_cast<unsigned>(*c - '0');
    }
    return count >= kMinConnections && count <= kMaxConnections ? count
                                                                : KORVATH_CONNECTIONS_DEFAULT;
}

TlsTrust TlsTrustSetting() {
    TlsTrust trust;
    trust.caFile = FromEnvironment("CURL_CA_BUNDLE", "");
    if (trust.caFile.empty()) {
        trust.caFile = FromEnvironment("SSL_CERT_FILE", "");
        trust.caFolder = FromEnvironment("SSL_CERT_DIR", "");
    }
    return trust;
}

JobOptions JobOptionsFromEnvironment() {
    JobOptions options;
    options.manifestUrl = ManifestUrlSetting();
    options.manifestKey = ManifestKeySetting();
    options.connections = ConnectionsSetting();
    options.trust = TlsTrustSetting();
    return options;
}
