// Fuzz target for the program signature's readers. The first input byte picks
// the mode: odd: the rest is a program file, whose certificate table is read
// and, when found, its signature parsed; even: the rest is a signature in DER.
#include "authenticode_signature.h"
#include "pe_signature_block.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A found signature closes the file: only up to 7 zero bytes follow it.
bool ClosesTheFile(const std::vector<uint8_t>& file, const std::vector<uint8_t>& signature) {
    for (size_t padding = 0; padding < 8 && padding + signature.size() <= file.size(); ++padding) {
        const size_t end = file.size() - padding;
        if (std::equal(signature.begin(), signature.end(),
                       file.begin() + static_cast<std::ptrdiff_t>(end - signature.size())) &&
            std::all_of(file.begin() + static_cast<std::ptrdiff_t>(end), file.end(),
                        [](uint8_t b) { return b == 0; })) {
            return true;
        }
    }
    return false;
}

void CheckProgram(const std::vector<uint8_t>& file) {
    size_t reads = 0;
    const PeSignatureBlock block = ReadPeSignatureBlock(
        [&](uint64_t offset, uint8_t* buffer, size_t size) {
            ++reads;
            // Reads stay inside the file the reader was told of.
            Require(offset <= file.size() && size <= file.size() - offset);
            std::memcpy(buffer, file.data() + offset, size);
            return true;
        },
        file.size());
    if (block.status != SignatureBlockStatus::Found) {
        Require(block.pkcs7.empty());
        return;
    }
    Require(reads > 0);
    Require(block.pkcs7.size() >= 2 && block.pkcs7[0] == 0x30);
    // The table's 8-byte entry header comes before it, the headers before that.
    Require(block.pkcs7.size() + 8 + 0x40 <= file.size());
    Require(ClosesTheFile(file, block.pkcs7));
    ParseAuthenticodeSignature(block.pkcs7);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<uint8_t> rest(data + 1, data + size);
    if (data[0] & 1) {
        CheckProgram(rest);
        return 0;
    }
    // Any answer will do; the sanitizers watch the walk through the content.
    ParseAuthenticodeSignature(rest);
    return 0;
}
