/*
 * Holds a frame's pixels and blends pictures into them. DrawPicture clips the wanted part to both
 * the picture and the frame, then premultiplies each straight source pixel and lays it over the
 * frame's premultiplied one. Writable pixels are handed out by Bits, which renews the serial, so
 * whoever kept the old serial can tell that the pixels may have changed.
 */
#include "frame.h"

#include <algorithm>
#include <atomic>

namespace {

// Counts from 1, so a frame's serial is not 0; the atomic keeps frames made on several threads
// from sharing a number.
uint64_t NextSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// c * a / 255, rounded (exact for every c and a of 0-255).
uint32_t MulDiv255(uint32_t c, uint32_t a) {
    // For c 255 and a 128, t is 32768 and the result (32768 + 128) >> 8 = 128.
    const uint32_t t = c * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

uint32_t ScaleChannels(uint32_t argb, uint32_t a) {
    return (MulDiv255(argb >> 24, a) << 24) | (MulDiv255((argb >> 16) & 0xFF, a) << 16) |
           (MulDiv255((argb >> 8) & 0xFF, a) << 8) | MulDiv255(argb & 0xFF, a);
}

uint32_t SourceOver(uint32_t source, uint32_t destination) {
    const uint32_t a = source >> 24;
    if (a == 0xFF) {
        return source;
    }
    if (a == 0) {
        return destination;
    }
    // Premultiplied channels cannot exceed their alpha, so the sums stay in a byte.
    return source + ScaleChannels(destination, 0xFF - a);
}

} // namespace

uint32_t Premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    if (a == 0xFF) {
        return argb;
    }
    // ScaleChannels multiplies the alpha by itself too, so that byte is masked off and the given
    // alpha put back.
    return (a << 24) | (ScaleChannels(argb, a) & 0x00FFFFFF);
}

CFrame::CFrame() : serial(NextSerial()) {}

CFrame::CFrame(int32_t width, int32_t height) : serial(NextSerial()) {
    if (width > 0 && height > 0) {
        this->width = width;
        this->height = height;
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    }
}

uint32_t CFrame::Pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    return Row(y)[x];
}

uint32_t* CFrame::Bits() {
    serial = NextSerial();
    return pixels.data();
}

void CFrame::DrawPicture(Point at, const CPicture& picture, Rect source) {
    // The source within the picture, then the destination within the frame.
    int32_t left = std::max(source.x, 0);
    int32_t top = std::max(source.y, 0);
    int32_t right = std::min(source.x + source.width, picture.Width());
    int32_t bottom = std::min(source.y + source.height, picture.Height());
    int32_t dx = at.x + (left - source.x);
    int32_t dy = at.y + (top - source.y);
    if (dx < 0) {
        // A target 3 pixels left of the frame, dx -3, skips 3 source columns and starts at frame
        // column 0.
        left -= dx;
        dx = 0;
    }
    if (dy < 0) {
        top -= dy;
        dy = 0;
    }
    right = std::min(right, left + (width - dx));
    bottom = std::min(bottom, top + (height - dy));
    if (right <= left || bottom <= top) {
        return;
    }
    // Taken after the empty check, so a draw that is clipped away leaves the serial alone.
    uint32_t* bits = Bits();
    for (int32_t y = top; y < bottom; ++y) {
        const uint32_t* from = picture.Row(y) + left;
        uint32_t* to = bits + static_cast<size_t>(dy + y - top) * width + dx;
        for (int32_t x = 0; x < right - left; ++x) {
            to[x] = SourceOver(Premultiply(from[x]), to[x]);
        }
    }
}
