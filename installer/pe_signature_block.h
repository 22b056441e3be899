#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The signature block of a Windows program file: the certificate table that
// the optional header's security directory points at.
enum class SignatureBlockStatus {
    Found,
    NotProgram, // not a PE image
    Unsigned,   // no certificate table
    Malformed,  // anything but one PKCS#7 signature closing the file
};

struct PeSignatureBlock {
    SignatureBlockStatus status = SignatureBlockStatus::NotProgram;
    // The DER encoding of the signature (a PKCS#7 SignedData) when Found.
    std::vector<uint8_t> pkcs7;
};

// Reads size bytes at offset into buffer; false when they cannot all be read.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* buffer, size_t size)>;

// Finds the signature of a program file of fileSize bytes. The table must hold
// exactly one certificate entry, a PKCS#7 signature in DER, and end the file;
// the only bytes it may carry beyond the signature are the zeros that align
// it to 8 bytes. The section table and every section's raw data must end
// before it. Data appended after the table, hidden inside it or mapped from
// it, none of which the file digest covers, is refused.
PeSignatureBlock ReadPeSignatureBlock(const ReadAt& read, uint64_t fileSize);
