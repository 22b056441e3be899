/*
 * Reads the program's settings from environment variables, with built-in defaults behind them.
 * Text goes through FromEnvironment and numbers through WholeNumber, and both fall back silently
 * on a value they cannot use. JobOptionsFromEnvironment gathers the results and converts the sizes
 * to bytes. Nothing is cached: each call reads the environment again.
 */
#include "settings.h"

#include <cstdlib>
#include <cstring>

namespace {

// A variable set to nothing counts as unset.
std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

// A whole number of at most digits digits from least to most in the variable
// name; fallback otherwise.
unsigned WholeNumber(const char* name, size_t digits, unsigned least, unsigned most,
                     unsigned fallback) {
    // The length limit, at most 7 digits in the calls below, keeps the sum from overflowing.
    // Leading zeros count towards it: with two digits allowed, "08" is 8 but "008" gives the
    // fallback.
    const char* value = std::getenv(name);
    if (!value || !*value || std::strlen(value) > digits) {
        return fallback;
    }
    unsigned count = 0;
    for (const char* c = value; *c; ++c) {
        // Signs and spaces are refused too.
        if (*c < '0' || *c > '9') {
            return fallback;
        }
        count = count * 10 + static_cast<unsigned>(*c - '0');
    }
    // The fallback is not held to the range, which lets 0 serve as a default outside it. For the
    // memory budget "9999" passes the digit limit but exceeds 4096, so the default is used.
    return count >= least && count <= most ? count : fallback;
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
    // WholeNumber returns the default unchecked, so its range is enforced when compiling.
    static_assert(KORVATH_CONNECTIONS_DEFAULT == 0 ||
                      (KORVATH_CONNECTIONS_DEFAULT >= kMinConnections &&
                       KORVATH_CONNECTIONS_DEFAULT <= kMaxConnections),
                  "KORVATH_CONNECTIONS must be 0 or from 1 to 64");
    return WholeNumber("KORVATH_CONNECTIONS", 2, kMinConnections, kMaxConnections,
                       KORVATH_CONNECTIONS_DEFAULT);
}

unsigned MemoryBudgetSetting() {
    static_assert(KORVATH_MEMORY_BUDGET_DEFAULT >= 1 && KORVATH_MEMORY_BUDGET_DEFAULT <= 4096,
                  "KORVATH_MEMORY_BUDGET must be from 1 to 4096");
    return WholeNumber("KORVATH_MEMORY_BUDGET", 4, 1, 4096, KORVATH_MEMORY_BUDGET_DEFAULT);
}

unsigned LongestRangeSetting() {
    return WholeNumber("KORVATH_LONGEST_RANGE", 7, 1, 4194304, 0);
}

TlsTrust TlsTrustSetting() {
    TlsTrust trust;
    trust.caFile = FromEnvironment("CURL_CA_BUNDLE", "");
    // SSL_CERT_DIR is not even read when CURL_CA_BUNDLE has a value.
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
    // Widened before the shift: 4096 MiB is 2^32 bytes, one more than 32 bits hold. The same goes
    // for the longest range of 4194304 KiB.
    options.memoryBudget = static_cast<uint64_t>(MemoryBudgetSetting()) << 20;
    options.longestRange = static_cast<uint64_t>(LongestRangeSetting()) << 10;
    options.trust = TlsTrustSetting();
    return options;
}
