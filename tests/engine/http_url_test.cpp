/*
 * Runs two tables of URLs through SignatureUrl() and IsUsableBaseUrl(). The rows are UTF-8
 * literals converted to UTF-16 for the call; the first table's results are converted back before
 * the comparison.
 */
#include "http_url.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SignatureUrl, SigGoesOnThePathBeforeAnyQueryOrFragment) {
    // The suffix goes before whichever of ? and # comes first. In "#a?b" the question mark is part
    // of the fragment, so ".sig" lands before the #.
    const struct {
        const char* manifest;
        const char* signature;
    } rows[] = {
        {"http://h.test/v/Current.txt", "http://h.test/v/Current.txt.sig"},
        {"http://h.test/v/Current.txt?v=2", "http://h.test/v/Current.txt.sig?v=2"},
        {"http://h.test/v/Current.txt?v=2&x=a.txt", "http://h.test/v/Current.txt.sig?v=2&x=a.txt"},
        {"http://h.test/v/Current.txt#top", "http://h.test/v/Current.txt.sig#top"},
        {"http://h.test/v/Current.txt?v=2#top", "http://h.test/v/Current.txt.sig?v=2#top"},
        {"http://h.test/v/Current.txt#a?b", "http://h.test/v/Current.txt.sig#a?b"},
        {"https://h.test:8443/m", "https://h.test:8443/m.sig"},
        {"/relative/m.txt?q", "/relative/m.txt.sig?q"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Utf16ToUtf8(SignatureUrl(Utf8ToUtf16(row.manifest))), row.signature)
            << row.manifest;
    }
}

TEST(IsUsableBaseUrl, FragmentsAndLonePercentSignsAreRefused) {
    // A percent sign needs two hex digits after it, in either case. "%%41" fails at its first
    // sign, whose next two characters are "%4". A # is refused even with nothing after it.
    const struct {
        const char* base;
        bool usable;
    } rows[] = {
        {"http://h.test/client", true},    {"http://h.test/a%20b", true},
        {"http://h.test/%C3%A9%2f", true}, {"http://h.test/100%25", true},
        {"http://h.test/客户端", true},    {"http://h.test/client#part", false},
        {"http://h.test/#", false},        {"http://h.test/100%", false},
        {"http://h.test/a%2", false},      {"http://h.test/a%2g", false},
        {"http://h.test/a%g2/b", false},   {"http://h.test/%%41", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsUsableBaseUrl(Utf8ToUtf16(row.base)), row.usable) << row.base;
    }
}

} // namespace
