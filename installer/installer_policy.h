#pragma once

#include "publisher_pins.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What the installer start trusts and runs, fixed when the program starts.
struct InstallerPolicy {
    // The certificate bundle the signature must chain to, by absolute path
    // (UTF-8); a relative one is refused as a bad setting. Unused on Windows,
    // whose verifier trusts the system's certificate store.
    std::string trustBundle;
    // The certificates the installer may be signed with; empty: any publisher
    // under the bundle. Nothing when the setting is no list of fingerprints,
    // which refuses every installer instead of accepting all.
    std::optional<std::vector<CertificateFingerprint>> pins = std::vector<CertificateFingerprint>{};
    std::string verifier; // the signature verifier, by absolute path
    std::string opener;   // the desktop's opener for files, by absolute path
    std::chrono::milliseconds verifyLimit{15000};
    // An opener still running after this is taken to be running the installer.
    std::chrono::milliseconds openLimit{5000};
};
