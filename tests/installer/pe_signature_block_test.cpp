// The signature block reader over small hand-made program images: one row per
// way the certificate table can sit in the file, and what the reader makes of it.
#include "pe_signature_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, the order of PE fields, whatever the host's own order. The caller
// keeps at + 1 inside data, since operator[] doesn't grow the vector.
void Put16(Bytes& data, size_t at, uint16_t value) {
    data[at] = static_cast<uint8_t>(value);
    data[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes& data, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t Get32(const Bytes& data, size_t at) {
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// A DER SEQUENCE of contentSize bytes; the long form from 128 bytes on.
Bytes DerSequence(size_t contentSize) {
    Bytes der = {0x30};
    if (contentSize < 0x80) {
        der.push_back(static_cast<uint8_t>(contentSize));
    } else {
        // 0x82 announces two length bytes, high byte first: 0x1F5 gives 30 82 01 F5. Sizes above
        // 0xFFFF would lose their upper bits.
        der.push_back(0x82);
        der.push_back(static_cast<uint8_t>(contentSize >> 8));
        der.push_back(static_cast<uint8_t>(contentSize));
    }
    // The filler cycles from 0xA0 to 0xAF and never holds a zero, so content can't pass for the
    // zero padding after it.
    for (size_t i = 0; i < contentSize; ++i) {
        der.push_back(static_cast<uint8_t>(0xA0 + i % 16));
    }
    return der;
}

// One certificate entry: its 8-byte header and the signature, padded with
// zeros to a multiple of 8.
Bytes Entry(const Bytes& der, uint16_t revision = 0x0200, uint16_t type = 0x0002) {
    Bytes entry(8);
    // The length counts header and signature but not the padding: 8 + 0x1F9 = 0x201 for the long
    // test signature.
    Put32(entry, 0, static_cast<uint32_t>(8 + der.size()));
    Put16(entry, 4, revision);
    Put16(entry, 6, type);
    entry.insert(entry.end(), der.begin(), der.end());
    // Rounds up to the next multiple of 8: 0x201 becomes 0x208, while a 32-byte entry stays as it
    // is.
    entry.resize((entry.size() + 7) / 8 * 8, 0);
    return entry;
}

// The layout of the image: headers up to 0x200, one section's raw data from
// 0x200 to 0x400, the certificate table from 0x400 to the end.
constexpr size_t kTableAt = 0x400;

// The offsets differ between the 32-bit and 64-bit layouts, so MakeImage records them for rows
// that patch a field. They stay valid while a row overwrites bytes or changes only the file's end.
struct Image {
    Bytes bytes;
    size_t optional = 0;  // the optional header's offset
    size_t directory = 0; // the security directory entry's offset
    size_t section = 0;   // the first section header's offset
};

// Fields not written here stay zero. In the 32-bit layout optional is 0x58, directory 0xD8 and
// section 0x138; in the 64-bit one the last two move to 0xE8 and 0x148.
Image MakeImage(const Bytes& table, bool sixtyFour = false) {
    Image image;
    Bytes& b = image.bytes;
    b.assign(kTableAt, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x40);
    std::memcpy(b.data() + 0x40, "PE\0\0", 4);
    const size_t coff = 0x44;
    const uint16_t optionalSize = sixtyFour ? 0xF0 : 0xE0;
    Put16(b, coff, sixtyFour ? 0x8664 : 0x14C);
    Put16(b, coff + 2, 1);
    Put16(b, coff + 16, optionalSize);
    image.optional = coff + 20;
    Put16(b, image.optional, sixtyFour ? 0x20B : 0x10B);
    Put32(b, image.optional + 60, 0x200); // headers size
    // The count of data directories sits 16 bytes later in the 64-bit header, whose four stack and
    // heap sizes take 8 bytes each instead of 4.
    const size_t count = image.optional + (sixtyFour ? 108 : 92);
    Put32(b, count, 16);
    // Past the 4-byte count, the security entry has index 4 in an array of 8-byte entries, so it
    // lies 36 bytes after count.
    image.directory = count + 4 + 8 * 4;
    image.section = image.optional + optionalSize;
    std::memcpy(b.data() + image.section, ".text", 5);
    Put32(b, image.section + 16, 0x200); // raw size
    Put32(b, image.section + 20, 0x200); // raw offset
    std::memset(b.data() + 0x200, 0xC3, 0x200);
    // An empty table leaves both directory fields zero, the mark of an unsigned program, and the
    // file ends at 0x400.
    if (!table.empty()) {
        // The security directory holds a file offset, not a memory address, so kTableAt goes in as
        // it is.
        Put32(b, image.directory, static_cast<uint32_t>(kTableAt));
        Put32(b, image.directory + 4, static_cast<uint32_t>(table.size()));
        b.insert(b.end(), table.begin(), table.end());
    }
    return image;
}

PeSignatureBlock Read(const Bytes& file) {
    return ReadPeSignatureBlock(
        [&file](uint64_t offset, uint8_t* buffer, size_t size) {
            // The offset is tested first, so the subtraction can't wrap; a sum of offset and size
            // could, for a huge offset.
            if (offset > file.size() || size > file.size() - offset) {
                return false;
            }
            std::memcpy(buffer, file.data() + offset, size);
            return true;
        },
        file.size());
}

const char* Name(SignatureBlockStatus status) {
    switch (status) {
    case SignatureBlockStatus::Found:
        return "found";
    case SignatureBlockStatus::NotProgram:
        return "not a program";
    case SignatureBlockStatus::Unsigned:
        return "unsigned";
    case SignatureBlockStatus::Malformed:
        return "malformed";
    }
    return "?";
}

TEST(PeSignatureBlock, ReadsOneSignatureClosingTheFileAndRefusesEveryOtherShape) {
    // 0x1F5 content bytes: a 0x1F9-byte signature, a 0x201-byte entry and 7
    // bytes of padding.
    const Bytes der = DerSequence(0x1F5);
    const Bytes shortDer = DerSequence(0x16); // 24 bytes: the entry needs no padding
    struct Row {
        const char* name;
        std::function<Bytes()> file;
        SignatureBlockStatus status;
        Bytes signature; // when found
    };
    // Wraps one change to the good image as a row's file builder. change is captured by copy
    // because the builder outlives this call's argument; der lives as long as the rows, so a
    // reference will do. The unchanged image is 0x608 bytes: 0x400, then a table of 0x208.
    const auto signedImage = [&](const std::function<void(Image&)>& change) {
        return [&der, change] {
            Image image = MakeImage(Entry(der));
            change(image);
            return image.bytes;
        };
    };
    // In the row with the signature length past the entry, the low length byte 0xFC makes the
    // signature 0x200 bytes. It then ends with the padded table at 0x608, but 7 bytes past the
    // entry's own length of 0x201.
    const Row rows[] = {
        {"one entry padded with zeros", signedImage([](Image&) {}), SignatureBlockStatus::Found,
         der},
        {"64-bit image", [&] { return MakeImage(Entry(der), true).bytes; },
         SignatureBlockStatus::Found, der},
        {"one entry without padding", [&] { return MakeImage(Entry(shortDer)).bytes; },
         SignatureBlockStatus::Found, shortDer},
        {"no certificate table",
         [] { return MakeImage({}).bytes; },
         SignatureBlockStatus::Unsigned,
         {}},
        {"too few data directories for the security entry",
         signedImage([](Image& image) { Put32(image.bytes, image.directory - 36, 4); }),
         SignatureBlockStatus::Unsigned,
         {}},
        {"no MZ",
         signedImage([](Image& image) { image.bytes[0] = 'X'; }),
         SignatureBlockStatus::NotProgram,
         {}},
        {"no PE signature",
         signedImage([](Image& image) { image.bytes[0x41] = 'X'; }),
         SignatureBlockStatus::NotProgram,
         {}},
        {"unknown optional header",
         signedImage([](Image& image) { Put16(image.bytes, image.optional, 0x107); }),
         SignatureBlockStatus::NotProgram,
         {}},
        {"header offset past the end",
         signedImage([](Image& image) { Put32(image.bytes, 0x3C, 0xFFFFFFF0); }),
         SignatureBlockStatus::NotProgram,
         {}},
        {"truncated inside the headers",
         signedImage([](Image& image) { image.bytes.resize(0x80); }),
         SignatureBlockStatus::NotProgram,
         {}},
        {"truncated inside the table",
         signedImage([](Image& image) { image.bytes.resize(image.bytes.size() - 16); }),
         SignatureBlockStatus::Malformed,
         {}},
        {"table length past the end of the file",
         signedImage([](Image& image) {
             // Adding 8 keeps the length a multiple of 8, so the row tests the file's end and not
             // alignment: 0x400 + 0x210 = 0x610, past 0x608.
             Put32(image.bytes, image.directory + 4, Get32(image.bytes, image.directory + 4) + 8);
         }),
         SignatureBlockStatus::Malformed,
         {}},
        {"table length past 4 GiB",
         signedImage([](Image& image) { Put32(image.bytes, image.directory + 4, 0xFFFFFFF8); }),
         SignatureBlockStatus::Malformed,
         {}},
        {"entry length past the table",
         signedImage([](Image& image) {
             // The table is 0x208 bytes, so the entry claims 0x209, one byte more than there is.
             Put32(image.bytes, kTableAt, Get32(image.bytes, image.directory + 4) + 1);
         }),
         SignatureBlockStatus::Malformed,
         {}},
        {"signature length past the entry",
         signedImage(
             [](Image& image) { image.bytes[kTableAt + 8 + 3] = static_cast<uint8_t>(0xFC); }),
         SignatureBlockStatus::Malformed,
         {}},
        {"zero entries: an empty table at the end",
         signedImage([](Image& image) {
             // The directory still points at 0x400, now the file's end, with size 0. That counts
             // as malformed, unlike the all-zero directory entry of an unsigned program.
             image.bytes.resize(kTableAt);
             Put32(image.bytes, image.directory + 4, 0);
         }),
         SignatureBlockStatus::Malformed,
         {}},
        {"zero entries: a table of zeros",
         [] { return MakeImage(Bytes(8, 0)).bytes; },
         SignatureBlockStatus::Malformed,
         {}},
        {"two entries",
         [&] {
             // Each entry is well formed by itself, 0x208 and 0x20 bytes, and the table's size
             // covers both; only their number is wrong.
             Bytes table = Entry(der);
             const Bytes second = Entry(shortDer);
             table.insert(table.end(), second.begin(), second.end());
             return MakeImage(table).bytes;
         },
         SignatureBlockStatus::Malformed,
         {}},
        {"padding with a payload",
         signedImage([](Image& image) { image.bytes.back() = 'P'; }),
         SignatureBlockStatus::Malformed,
         {}},
        {"a whole 8 bytes of padding more",
         [&] {
             // The entry's length is raised to the whole table, 0x210, so the lengths agree. That
             // leaves 15 zero bytes after the signature, more than rounding up to 8 can need.
             Bytes table = Entry(der);
             table.resize(table.size() + 8, 0);
             Put32(table, 0, static_cast<uint32_t>(table.size()));
             return MakeImage(table).bytes;
         },
         SignatureBlockStatus::Malformed,
         {}},
        {"table not aligned to 8",
         [&] {
             // One extra byte moves the table to 0x401. The directory names that offset and the
             // table still closes the file, so alignment alone is off.
             Image image = MakeImage({});
             image.bytes.push_back(0);
             const Bytes table = Entry(der);
             Put32(image.bytes, image.directory, static_cast<uint32_t>(image.bytes.size()));
             Put32(image.bytes, image.directory + 4, static_cast<uint32_t>(table.size()));
             image.bytes.insert(image.bytes.end(), table.begin(), table.end());
             return image.bytes;
         },
         SignatureBlockStatus::Malformed,
         {}},
        {"old certificate revision",
         [&] { return MakeImage(Entry(der, 0x0100)).bytes; },
         SignatureBlockStatus::Malformed,
         {}},
        {"X.509 entry instead of PKCS#7",
         [&] { return MakeImage(Entry(der, 0x0200, 0x0001)).bytes; },
         SignatureBlockStatus::Malformed,
         {}},
        {"indefinite length (BER)",
         signedImage([](Image& image) { image.bytes[kTableAt + 8 + 1] = 0x80; }),
         SignatureBlockStatus::Malformed,
         {}},
        {"no SEQUENCE",
         signedImage([](Image& image) { image.bytes[kTableAt + 8] = 0x31; }),
         SignatureBlockStatus::Malformed,
         {}},
        {"section raw data reaching into the table",
         signedImage([](Image& image) { Put32(image.bytes, image.section + 16, 0x208); }),
         SignatureBlockStatus::Malformed,
         {}},
        {"section raw data inside the table",
         signedImage([](Image& image) {
             // The data spans 0x500 to 0x510, so the section starts inside the table instead of
             // crossing into it from below.
             Put32(image.bytes, image.section + 16, 0x10);
             Put32(image.bytes, image.section + 20, kTableAt + 0x100);
         }),
         SignatureBlockStatus::Malformed,
         {}},
        {"section table running into the table",
         signedImage([](Image& image) { Put16(image.bytes, 0x44 + 2, 40); }),
         SignatureBlockStatus::Malformed,
         {}},
        {"empty section placed past the table", signedImage([](Image& image) {
             // With a raw size of 0 the section occupies no file bytes, so its offset, though far
             // past the end, must not cause a refusal.
             Put32(image.bytes, image.section + 16, 0);
             Put32(image.bytes, image.section + 20, 0x7FFFFFFF);
         }),
         SignatureBlockStatus::Found, der},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PeSignatureBlock block = Read(row.file());
        EXPECT_STREQ(Name(block.status), Name(row.status));
        // Refused rows have an empty signature, so this also checks that a refusal hands back no
        // bytes. A found signature must come without entry header or padding.
        EXPECT_EQ(block.pkcs7, row.signature);
    }
}

// A read that fails anywhere never yields a signature.
TEST(PeSignatureBlock, FailedReadsFindNothing) {
    const Bytes file = MakeImage(Entry(DerSequence(0x1F5))).bytes;
    // Each limit leaves more of the image readable: nothing, the part up to the header offset
    // field, the headers past the security entry (0xD8 to 0xE0) but not the section header at
    // 0x138, and all but the table.
    for (const uint64_t failFrom :
         {uint64_t{0}, uint64_t{0x40}, uint64_t{0x100}, uint64_t{kTableAt}}) {
        SCOPED_TRACE(failFrom);
        const PeSignatureBlock block = ReadPeSignatureBlock(
            [&](uint64_t offset, uint8_t* buffer, size_t size) {
                if (offset + size > failFrom) {
                    return false;
                }
                std::memcpy(buffer, file.data() + offset, size);
                return true;
            },
            file.size());
        // Which refusal comes back is left open; only Found and leftover signature bytes are ruled
        // out.
        EXPECT_NE(block.status, SignatureBlockStatus::Found);
        EXPECT_TRUE(block.pkcs7.empty());
    }
}

} // namespace
