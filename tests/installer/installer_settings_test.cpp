// The installer's policy from the build's settings and the environment.
#include "installer_settings.h"
#include "scoped_variable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// 64 hex digits, the 32 bytes of a SHA-256 fingerprint. Dropping one digit, as a row below does,
// leaves 63, which no longer make whole bytes.
const std::string kPin = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

TEST(InstallerSettings, EnvironmentOverridesTheBuiltInBundleAndPins) {
    // The baseline for every row: what the environment does not override must still equal this
    // policy.
    const InstallerPolicy builtIn = BuiltInInstallerPolicy();
    EXPECT_EQ(builtIn.trustBundle, KORVATH_TRUST_CA_DEFAULT);
    // The default pin setting may differ from build to build, so the test parses it again and
    // compares whether both readings gave a list.
    EXPECT_EQ(builtIn.pins.has_value(),
              ParsePublisherPins(KORVATH_PUBLISHER_SHA256_DEFAULT).has_value());
#ifdef _WIN32
    // The Windows build has no verifier or opener program yet: none is named.
    EXPECT_TRUE(builtIn.verifier.empty());
    EXPECT_TRUE(builtIn.opener.empty());
#else
    // Found at build time, by absolute path.
    ASSERT_FALSE(builtIn.verifier.empty());
    EXPECT_EQ(builtIn.verifier[0], '/');
    ASSERT_FALSE(builtIn.opener.empty());
    EXPECT_EQ(builtIn.opener[0], '/');
#endif

    struct Row {
        const char* name;
        std::optional<std::string> bundle; // KORVATH_TRUST_CA; nothing: unset
        std::optional<std::string> pins;   // KORVATH_PUBLISHER_SHA256
        std::string expectedBundle;
        std::optional<size_t> expectedPins; // nothing: refused (no list of fingerprints)
    };
    // Keeps "no list" apart from a count, so a build whose own pin setting is refused expects the
    // same refusal in the rows that leave the pins alone.
    const std::optional<size_t> builtInPins =
        builtIn.pins ? std::optional<size_t>(builtIn.pins->size()) : std::nullopt;
    // An empty variable counts as unset. The same pin given twice counts as 2, since the list is
    // not reduced to distinct pins.
    const Row rows[] = {
        {"nothing set", std::nullopt, std::nullopt, KORVATH_TRUST_CA_DEFAULT, builtInPins},
        {"empty values keep the built-in ones", "", "", KORVATH_TRUST_CA_DEFAULT, builtInPins},
        {"a bundle and one pin", "/srv/ca.pem", kPin, "/srv/ca.pem", 1},
        {"two pins", std::nullopt, kPin + ", " + kPin, KORVATH_TRUST_CA_DEFAULT, 2},
        {"a mistyped pin refuses every installer", std::nullopt, kPin.substr(1),
         KORVATH_TRUST_CA_DEFAULT, std::nullopt},
        {"a relative bundle is kept for the gate to refuse", "ca.pem", std::nullopt, "ca.pem",
         builtInPins},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both variables are named objects, so they live to the end of this pass and cover the
        // call that reads the environment.
        const CScopedVariable bundle("KORVATH_TRUST_CA", row.bundle);
        const CScopedVariable pins("KORVATH_PUBLISHER_SHA256", row.pins);
        const InstallerPolicy policy = InstallerPolicyFromEnvironment();
        EXPECT_EQ(policy.trustBundle, row.expectedBundle);
        // An assertion, because the size check below reads *row.expectedPins, which holds a value
        // only when both sides agree.
        ASSERT_EQ(policy.pins.has_value(), row.expectedPins.has_value());
        if (policy.pins) {
            EXPECT_EQ(policy.pins->size(), *row.expectedPins);
        }
        // The environment rows must leave the programs to run and the time limit as they were
        // built in.
        EXPECT_EQ(policy.verifier, builtIn.verifier);
        EXPECT_EQ(policy.opener, builtIn.opener);
        EXPECT_EQ(policy.verifyLimit, builtIn.verifyLimit);
    }
}

} // namespace
