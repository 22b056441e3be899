#pragma once

#include <string>

// Built-in settings, each overridable by the environment variable of its name.
std::string ManifestUrlSetting(); // KORVATH_MANIFEST_URL
std::string BannerUrlSetting();   // KORVATH_BANNER_URL
// The publisher's public key (PEM text or the path of a PEM file); empty when
// manifests are not signed.
std::string ManifestKeySetting(); // KORVATH_MANIFEST_KEY
// Piece transfers on their way at once, kMinConnections to kMaxConnections.
unsigned ConnectionsSetting(); // KORVATH_CONNECTIONS

constexpr unsigned kMinConnections = 1;
constexpr unsigned kMaxConnections = 64;
