/*
 * Stores pixels row by row and takes serials from one atomic counter, so pictures constructed on
 * different threads get different ones.
 */
#include "picture.h"

#include <atomic>

namespace {

uint64_t NextSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

} // namespace

CPicture::CPicture() : serial(NextSerial()) {}

CPicture::CPicture(int32_t width, int32_t height, uint32_t fill) : serial(NextSerial()) {
    if (width > 0 && height > 0) {
        this->width = width;
        this->height = height;
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
    }
}

uint32_t CPicture::Pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    return Row(y)[x];
}

void CPicture::SetPixel(int32_t x, int32_t y, uint32_t argb) {
    if (x >= 0 && y >= 0 && x < width && y < height) {
        Row(y)[x] = argb;
    }
}

uint32_t* CPicture::Row(int32_t y) {
    // The caller may write through the returned pointer at any time, so merely asking for a
    // writable row counts as a change.
    serial = NextSerial();
    return pixels.data() + static_cast<size_t>(y) * width;
}
