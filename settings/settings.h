#pragma once

#include "job_options.h"

#include <string>

// Built-in settings, each overridable by the environment variable of its name.
std::string ManifestUrlSetting(); // KORVATH_MANIFEST_URL
std::string BannerUrlSetting();   // KORVATH_BANNER_URL
// The publisher's public key (PEM text or the path of a PEM file); empty when
// manifests are not signed.
std::string ManifestKeySetting(); // KORVATH_MANIFEST_KEY
// Piece transfers on their way at once, kMinConnections to kMaxConnections;
// 0 (unset, or anything else): the download moves it with the line.
unsigned ConnectionsSetting(); // KORVATH_CONNECTIONS
// The MiB of pieces the download keeps in memory, 1 to 4096.
unsigned MemoryBudgetSetting(); // KORVATH_MEMORY_BUDGET
// The KiB one request asks for at most, 1 to 4194304; 0 (unset, or anything
// else): the memory budget.
unsigned LongestRangeSetting(); // KORVATH_LONGEST_RANGE
// The certificate authorities for HTTPS as the curl tool takes them:
// CURL_CA_BUNDLE alone when it is set, otherwise SSL_CERT_FILE and
// SSL_CERT_DIR.
TlsTrust TlsTrustSetting();

// A download job's options from the settings above, read now; clock, file
// layer and trace hook left empty.
JobOptions JobOptionsFromEnvironment();
