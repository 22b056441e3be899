/*
 * Checks how environment variables become job options. Each test walks a table: a row sets the
 * variables for one pass of the loop, the options are read afresh, and the result is compared with
 * the row's expected values. Text that is empty, malformed or out of bounds must give the same
 * result as an unset variable, so a bad setting never stops the job from getting usable options.
 * The variables belong to the whole process, so these tests must not run beside other code that
 * reads or changes them in the same process.
 */
#include "settings.h"

#include "scoped_variable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The whole text must be digits with a value in bounds. Signs, spaces and trailing letters, which
// the C library's number parsing would let through, give the default instead.
TEST(ConnectionsSettingTest, TakesAWholeNumberFrom1To64AndIgnoresAnythingElse) {
    struct Row {
        const char* value; // nullptr: not set
        unsigned expected;
    };
    constexpr unsigned D = KORVATH_CONNECTIONS_DEFAULT; // the built-in default
    // 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and pass as valid, so the row
    // catches a parser that overflows. "08" must be read as decimal, since 8 is no octal digit.
    const Row rows[] = {
        {nullptr, D}, {"", D},   {"1", 1},  {"8", 8},   {"08", 8},  {"64", 64},
        {"0", D},     {"65", D}, {"99", D}, {"100", D}, {"-1", D},  {"+2", D},
        {" 2", D},    {"2 ", D}, {"2x", D}, {"x", D},   {"1e1", D}, {"4294967297", D},
    };
    for (const Row& row : rows) {
        // Needs a name to live until the end of the loop body; an unnamed temporary would be gone
        // before the setting is read.
        const CScopedVariable variable("KORVATH_CONNECTIONS",
                                       row.value ? std::optional<std::string>(row.value)
                                                 : std::nullopt);
        EXPECT_EQ(ConnectionsSetting(), row.expected) << (row.value ? row.value : "(unset)");
        // The job options must carry the same number as the direct call.
        EXPECT_EQ(JobOptionsFromEnvironment().connections, row.expected);
    }
}

// The memory budget is in MiB (1 to 4096), the longest range in KiB (1 to
// 4194304, unset: no bound); the job is handed bytes.
TEST(SizeSettingsTest, TakeWholeUnitsInTheirBoundsAndHandTheJobBytes) {
    struct Row {
        const char* name;
        const char* value; // nullptr: not set
        // Two results for one text, because both variables get the same value but differ in unit,
        // upper bound and fallback.
        uint64_t budgetBytes, longestBytes;
    };
    // Widened before the shift: 4096 MiB is 2^32 bytes, which no longer fits in 32 bits.
    constexpr uint64_t D = uint64_t{KORVATH_MEMORY_BUDGET_DEFAULT} << 20;
    // "4097" is too much for the budget, which falls back to its default, yet is a valid range of
    // 4097 * 1024 = 4195328 bytes. "0064" must give 64; read as octal it would be 52.
    const Row rows[] = {
        {"unset", nullptr, D, 0},
        {"empty", "", D, 0},
        {"one unit", "1", 1u << 20, 1u << 10},
        {"a leading zero", "0064", 64u << 20, 64u << 10},
        {"the budget's most", "4096", uint64_t{4096} << 20, uint64_t{4096} << 10},
        {"over the budget's most", "4097", D, uint64_t{4097} << 10},
        {"the range's most", "4194304", D, uint64_t{4194304} << 10},
        {"over the range's most", "4194305", D, 0},
        {"zero", "0", D, 0},
        {"a sign", "+8", D, 0},
        {"a unit", "8M", D, 0},
        {"a space", "8 ", D, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<std::string> value =
            row.value ? std::optional<std::string>(row.value) : std::nullopt;
        const CScopedVariable budget("KORVATH_MEMORY_BUDGET", value);
        const CScopedVariable longest("KORVATH_LONGEST_RANGE", value);
        const JobOptions options = JobOptionsFromEnvironment();
        EXPECT_EQ(options.memoryBudget, row.budgetBytes);
        EXPECT_EQ(options.longestRange, row.longestBytes);
    }
}

// The authorities are taken as the curl tool takes them: CURL_CA_BUNDLE alone
// when it is set, otherwise SSL_CERT_FILE and SSL_CERT_DIR side by side.
TEST(TlsTrustSettingTest, TakesTheVariablesInCurlsOrder) {
    // The inputs are optional so that a row can tell an unset variable from an empty one; the
    // expected results must not differ between the two.
    struct Row {
        const char* name;
        std::optional<std::string> bundle, file, folder;
        std::string caFile, caFolder;
    };
    const Row rows[] = {
        {"none", std::nullopt, std::nullopt, std::nullopt, "", ""},
        {"all empty", "", "", "", "", ""},
        {"SSL_CERT_FILE", std::nullopt, "/ca/file.pem", std::nullopt, "/ca/file.pem", ""},
        {"SSL_CERT_DIR", std::nullopt, std::nullopt, "/ca/dir", "", "/ca/dir"},
        {"both SSL variables", std::nullopt, "/ca/file.pem", "/ca/dir", "/ca/file.pem", "/ca/dir"},
        {"CURL_CA_BUNDLE", "/ca/bundle.pem", std::nullopt, std::nullopt, "/ca/bundle.pem", ""},
        {"CURL_CA_BUNDLE before both", "/ca/bundle.pem", "/ca/file.pem", "/ca/dir",
         "/ca/bundle.pem", ""},
        {"an empty CURL_CA_BUNDLE counts as unset", "", "/ca/file.pem", "/ca/dir", "/ca/file.pem",
         "/ca/dir"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All three are set or cleared in every row, so that values from the machine running the
        // test cannot reach the result.
        const CScopedVariable bundle("CURL_CA_BUNDLE", row.bundle);
        const CScopedVariable file("SSL_CERT_FILE", row.file);
        const CScopedVariable folder("SSL_CERT_DIR", row.folder);
        const TlsTrust trust = JobOptionsFromEnvironment().trust;
        EXPECT_EQ(trust.caFile, row.caFile);
        EXPECT_EQ(trust.caFolder, row.caFolder);
    }
}

// The environment supplies the manifest's URL and key, while the clock and file layer stay null
// for a caller to fill in, as the link test does with its recording file layer.
TEST(JobOptionsFromEnvironmentTest, TakesTheManifestSettingsAndLeavesTheSeamsEmpty) {
    struct Row {
        const char* name;
        std::optional<std::string> url, key;
        std::string expectedUrl, expectedKey;
    };
    // An unset key gives an empty string, not a built-in one, whereas an unset URL falls back to
    // the default compiled in.
    const Row rows[] = {
        {"unset: the built-in URL, no key", std::nullopt, std::nullopt,
         KORVATH_MANIFEST_URL_DEFAULT, ""},
        {"empty counts as unset", "", "", KORVATH_MANIFEST_URL_DEFAULT, ""},
        {"set", "http://127.0.0.1:9/v_std/Installer_Manifest/Current.txt", "/keys/pub.pem",
         "http://127.0.0.1:9/v_std/Installer_Manifest/Current.txt", "/keys/pub.pem"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CScopedVariable url("KORVATH_MANIFEST_URL", row.url);
        const CScopedVariable key("KORVATH_MANIFEST_KEY", row.key);
        const JobOptions options = JobOptionsFromEnvironment();
        EXPECT_EQ(options.manifestUrl, row.expectedUrl);
        EXPECT_EQ(options.manifestKey, row.expectedKey);
        // These expectations hold in every row: setting the URL or key must not touch the other
        // options.
        EXPECT_EQ(options.checkThreads, 0u);
        EXPECT_EQ(options.clock, nullptr);
        EXPECT_EQ(options.fileLayer, nullptr);
        EXPECT_FALSE(options.trace);
    }
}

} // namespace
