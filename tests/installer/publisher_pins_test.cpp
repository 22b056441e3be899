// The publisher pin lists as the settings give them.
#include "fingerprint_text.h"
#include "publisher_pins.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace {

TEST(PublisherPins, ParsesFingerprintListsAndRefusesAnythingElse) {
    const std::string hex = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
    const std::string colons = WithColons(hex);
    struct Row {
        std::string text;
        std::optional<size_t> count; // none: refused
    };
    const Row rows[] = {
        {"", 0},
        {hex, 1},
        {colons, 1},
        {" " + hex + "," + colons + "\n\t" + hex + " ", 3},
        {hex + ",," + hex, 2},
        {hex.substr(2), std::nullopt},             // 31 bytes
        {hex + "00", std::nullopt},                // 33 bytes
        {"g" + hex.substr(1), std::nullopt},       // not hex
        {hex + ";" + hex, std::nullopt},           // not a separator
        {hex + " deadbeef", std::nullopt},         // one bad entry spoils the list
        {" , ", std::nullopt},                     // separators only
        {"sha256:" + hex.substr(7), std::nullopt}, // a prefix is no fingerprint
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto pins = ParsePublisherPins(row.text);
        ASSERT_EQ(pins.has_value(), row.count.has_value());
        if (pins) {
            EXPECT_EQ(pins->size(), *row.count);
            for (const CertificateFingerprint& pin : *pins) {
                EXPECT_EQ(pin[0], 0x00);
                EXPECT_EQ(pin[10], 0xAA);
                EXPECT_EQ(pin[31], 0xFF);
            }
        }
    }
}

} // namespace
