#include "md5.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Hex(const std::string& bytes) {
    return Utf16ToUtf8(Md5Hex(bytes.data(), bytes.size()));
}

// The test suite of RFC 1321, appendix A.5, in the uppercase form.
TEST(Md5Hex, Rfc1321Suite) {
    struct Row {
        std::string input;
        std::string digest;
    };
    const std::vector<Row> rows = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    ASSERT_EQ(LoadMd5(), 0);
    for (const Row& row : rows) {
        EXPECT_EQ(Hex(row.input), row.digest) << "input \"" << row.input << "\"";
    }
    ReleaseMd5();
}

TEST(Md5Hex, BinaryBytesAndLongInput) {
    ASSERT_EQ(LoadMd5(), 0);
    EXPECT_EQ(Hex(std::string("\x00\xff\x80\x00", 4)), "C5EFCE613410DB797C9B1B235D8906B8");
    EXPECT_EQ(Hex(std::string(1000000, 'a')), "7707D6AE4E027C70EEA2A935C2296F21");
    ReleaseMd5();
}

// Several users in one process: releasing one binding must leave the others
// working, also while another thread hashes.
TEST(LoadMd5, BindingIsCountedAcrossUsers) {
    ASSERT_EQ(LoadMd5(), 0);
    ASSERT_EQ(LoadMd5(), 0);
    std::thread hasher([] {
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
        }
    });
    ReleaseMd5();
    hasher.join();
    EXPECT_EQ(Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
    ReleaseMd5();
    // Unbalanced releases are ignored and binding again works.
    ReleaseMd5();
    ASSERT_EQ(LoadMd5(), 0);
    EXPECT_EQ(Hex("a"), "0CC175B9C0F1B6A831C399E269772661");
    ReleaseMd5();
}

// Fed in pieces of any size, the stream gives the digest of the whole; it
// starts afresh on Reset and gives nothing twice.
TEST(CMd5Stream, SplitInputGivesTheWholeDigest) {
    ASSERT_EQ(LoadMd5(), 0);
    const std::string text(5000, 'k');
    const std::string whole = Hex(text);
    CMd5Stream stream;
    for (const size_t step : {size_t(1), size_t(63), size_t(64), size_t(1024), size_t(4999)}) {
        stream.Reset();
        for (size_t at = 0; at < text.size(); at += step) {
            stream.Update(text.data() + at, std::min(step, text.size() - at));
        }
        EXPECT_EQ(Utf16ToUtf8(stream.Finish()), whole) << step;
    }
    stream.Reset();
    EXPECT_EQ(Utf16ToUtf8(stream.Finish()), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Utf16ToUtf8(stream.Finish()), "");
    ReleaseMd5();
}

} // namespace
