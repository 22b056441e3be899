/*
 * Turns a picture into a complete PNG in memory: signature, header, one compressed data chunk and
 * the end chunk, in that order. PutChunk frames each of them and relies on PutBig32 for the length
 * and checksum.
 */
#include "png_file.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

// PNG integers are big-endian: 628 becomes 00 00 02 74.
void PutBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBig32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    // The checksum covers type and data but not the length, hence the joined body.
    out += body;
    PutBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

} // namespace

std::string EncodePng(const CPicture& picture) {
    std::string header;
    PutBig32(header, static_cast<uint32_t>(picture.Width()));
    PutBig32(header, static_cast<uint32_t>(picture.Height()));
    // The explicit length keeps the zero bytes, at which a C string would end.
    header +=
        std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace

    std::vector<Bytef> rows;
    for (int32_t y = 0; y < picture.Height(); ++y) {
        rows.push_back(0); // no filter
        for (int32_t x = 0; x < picture.Width(); ++x) {
            const uint32_t argb = picture.Pixel(x, y);
            // Takes red, green, blue, alpha out of an ARGB value.
            for (const int shift : {16, 8, 0, 24}) {
                rows.push_back(static_cast<Bytef>((argb >> shift) & 0xFF));
            }
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<Bytef> packed(packedSize);
    // compress lowers packedSize from the worst case to the real size, which IDAT uses.
    compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()));

    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    PutChunk(png, "IEND", std::string());
    return png;
}
