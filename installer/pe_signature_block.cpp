#include "pe_signature_block.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint16_t kCertificateRevision = 0x0200;
constexpr uint16_t kPkcsSignedData = 0x0002;
constexpr uint32_t kCertificateHeader = 8;
constexpr uint64_t kSectionHeader = 40;
// Real signature blocks hold a few kilobytes; the cap bounds what is read.
constexpr uint32_t kMaxTable = 16u << 20;

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// True when the section table lies before offset and no section's raw data
// reaches it. Bytes at and past the certificate table are left out of the
// file digest, so a section there would load code that nothing signs.
bool SectionsEndBefore(const ReadAt& read, uint64_t sectionTable, uint16_t count, uint64_t offset) {
    if (sectionTable + uint64_t{count} * kSectionHeader > offset) {
        return false;
    }
    std::vector<uint8_t> headers(size_t{count} * kSectionHeader);
    if (!headers.empty() && !read(sectionTable, headers.data(), headers.size())) {
        return false;
    }
    for (size_t at = 0; at < headers.size(); at += kSectionHeader) {
        const uint32_t rawSize = Read32(headers.data() + at + 16);
        const uint32_t rawOffset = Read32(headers.data() + at + 20);
        if (rawSize != 0 && uint64_t{rawOffset} + rawSize > offset) {
            return false;
        }
    }
    return true;
}

// The length of the DER object at the start of data (header included), or 0
// when it is not a definite-length SEQUENCE that fits.
uint64_t DerSequenceLength(const std::vector<uint8_t>& data, size_t from) {
    if (data.size() < from + 2 || data[from] != 0x30) {
        return 0;
    }
    const uint8_t first = data[from + 1];
    if (first < 0x80) {
        return 2 + first;
    }
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || data.size() < from + 2 + count) {
        return 0; // indefinite length is BER, not DER
    }
    uint64_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        length = length << 8 | data[from + 2 + i];
    }
    return 2 + count + length;
}

} // namespace

PeSignatureBlock ReadPeSignatureBlock(const ReadAt& read, uint64_t fileSize) {
    PeSignatureBlock block;
    uint8_t dos[0x40];
    if (fileSize < sizeof(dos) || !read(0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') {
        return block;
    }
    const uint32_t peOffset = Read32(dos + 0x3C);
    // Signature, file header (20 bytes) and the optional header up to the data directories.
    uint8_t headers[4 + 20 + 112 + 8 * (kSecurityDirectory + 1)];
    if (uint64_t{peOffset} + sizeof(headers) > fileSize ||
        !read(peOffset, headers, sizeof(headers)) || headers[0] != 'P' || headers[1] != 'E' ||
        headers[2] != 0 || headers[3] != 0) {
        return block;
    }
    const uint16_t sectionCount = Read16(headers + 4 + 2);
    const uint16_t optionalSize = Read16(headers + 4 + 16);
    const uint8_t* optional = headers + 24;
    const uint16_t magic = Read16(optional);
    if (magic != kPe32 && magic != kPe32Plus) {
        return block;
    }
    const size_t countAt = magic == kPe32 ? 92 : 108;
    const size_t directoriesAt = countAt + 4;
    const size_t securityAt = directoriesAt + 8 * kSecurityDirectory;
    if (Read32(optional + countAt) <= kSecurityDirectory || optionalSize < securityAt + 8) {
        block.status = SignatureBlockStatus::Unsigned;
        return block;
    }
    const uint32_t tableOffset = Read32(optional + securityAt);
    const uint32_t tableSize = Read32(optional + securityAt + 4);
    if (tableOffset == 0 && tableSize == 0) {
        block.status = SignatureBlockStatus::Unsigned;
        return block;
    }
    block.status = SignatureBlockStatus::Malformed;
    if (tableOffset % 8 != 0 || tableSize < kCertificateHeader || tableSize > kMaxTable ||
        uint64_t{tableOffset} + tableSize != fileSize ||
        !SectionsEndBefore(read, uint64_t{peOffset} + 24 + optionalSize, sectionCount,
                           tableOffset)) {
        return block;
    }
    std::vector<uint8_t> table(tableSize);
    if (!read(tableOffset, table.data(), table.size())) {
        return block;
    }
    const uint32_t entryLength = Read32(table.data());
    if (Read16(table.data() + 4) != kCertificateRevision ||
        Read16(table.data() + 6) != kPkcsSignedData || entryLength > tableSize) {
        return block;
    }
    const uint64_t derLength = DerSequenceLength(table, kCertificateHeader);
    const uint64_t signatureEnd = kCertificateHeader + derLength;
    if (derLength == 0 || signatureEnd > entryLength || tableSize - signatureEnd >= 8 ||
        !std::all_of(table.begin() + static_cast<std::ptrdiff_t>(signatureEnd), table.end(),
                     [](uint8_t b) { return b == 0; })) {
        return block;
    }
    block.pkcs7.assign(table.begin() + kCertificateHeader,
                       table.begin() + static_cast<std::ptrdiff_t>(signatureEnd));
    block.status = SignatureBlockStatus::Found;
    return block;
}
