#include "md5.h"
#include "md5_lanes.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// Ranges hashed side by side give each range's own digest, whatever their
// lengths (the padding's edges, lanes that end before the others, a lone
// range) and wherever they start.
TEST(Md5Lanes, EveryRangeGetsItsOwnDigest) {
    std::string bytes(5 << 20, '\0');
    uint32_t seed = 12345;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    const std::vector<std::vector<size_t>> rows = {
        {0, 1, 55, 56, 63, 64, 65, 127},
        {1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20},
        {1 << 20, (64 << 10) + 3, 5, (2 << 20) - 1},
        {1000, 1000},
        {4096},
        {128, 0, 192, 64, 64 * 3 + 1, 119, 120, 121},
    };
    ASSERT_EQ(LoadMd5(), 0);
    for (const std::vector<size_t>& sizes : rows) {
        std::vector<const void*> data;
        std::vector<std::string> expected;
        size_t offset = 1; // not aligned
        for (size_t size : sizes) {
            data.push_back(bytes.data() + offset);
            expected.push_back(Hex(bytes.substr(offset, size)));
            offset += size / 2 + 7;
        }
        std::vector<std::u16string> digests(sizes.size());
        Md5Lanes(data.data(), sizes.data(), sizes.size(), digests.data());
        for (size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(Utf16ToUtf8(digests[i]), expected[i])
                << "range " << i << " of " << sizes.size() << ", " << sizes[i] << " bytes";
        }
    }
    // An empty range may have no bytes at all.
    const void* data[] = {nullptr, bytes.data()};
    const size_t sizes[] = {0, 100};
    std::u16string digests[2];
    Md5Lanes(data, sizes, 2, digests);
    EXPECT_EQ(digests[0], u"D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Utf16ToUtf8(digests[1]), Hex(bytes.substr(0, 100)));
    ReleaseMd5();
}
