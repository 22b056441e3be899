#pragma once

#include "geometry.h"
#include "picture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One composed frame of a skinned window: premultiplied 32-bit ARGB, rows top
// to bottom, 4 * width bytes apart, all transparent when made. Every frame
// made or changed gets a new serial; a copy keeps it.
class CFrame {
public:
    CFrame();
    CFrame(int32_t width, int32_t height);

    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    bool IsNull() const { return width <= 0 || height <= 0; }
    uint64_t Serial() const { return serial; }

    // Premultiplied ARGB; 0 outside the frame.
    uint32_t Pixel(int32_t x, int32_t y) const;
    const uint32_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width; }
    // The pixels for drawing into; the frame takes a new serial.
    uint32_t* Bits();

    // Draws the part source of picture with its top-left corner at at, one
    // pixel to one pixel, over what is there (source-over); clipped to both.
    void DrawPicture(Point at, const CPicture& picture, Rect source);

private:
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    uint64_t serial;
};

// Straight ARGB to premultiplied, each colour channel times alpha / 255, rounded.
uint32_t Premultiply(uint32_t argb);
