#pragma once

#include "geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A decoded picture: straight (not premultiplied) 32-bit ARGB, rows top to
// bottom. A picture that could not be decoded is null, of size 0 x 0. Every
// picture made or changed gets a new serial, so equal serials mean equal pixels.
class CPicture {
public:
    CPicture();
    CPicture(int32_t width, int32_t height, uint32_t fill = 0);

    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    bool IsNull() const { return width <= 0 || height <= 0; }
    uint64_t Serial() const { return serial; }

    uint32_t Pixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, uint32_t argb);
    const uint32_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width; }
    uint32_t* Row(int32_t y);

private:
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    uint64_t serial;
};

constexpr uint32_t Alpha(uint32_t argb) {
    return argb >> 24;
}
constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}
