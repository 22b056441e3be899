/*
 * Resamples a frame to another size by walking the target pixels and mixing the four source pixels
 * round the point each one falls on. The row fixes the vertical weights and the column the
 * horizontal ones.
 */
#include "frame_scaler.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t Channel(uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xFF;
}

} // namespace

CFrame ScaleFrame(const CFrame& frame, int32_t width, int32_t height) {
    if (frame.IsNull() || width <= 0 || height <= 0) {
        return {};
    }
    if (width == frame.Width() && height == frame.Height()) {
        return frame;
    }
    CFrame scaled(width, height);
    uint32_t* out = scaled.Bits();
    // Source pixels per target pixel: from 4 columns to 2 the step is 2, target column 0 falls on
    // 0.5 * 2 - 0.5 = 0.5, and source columns 0 and 1 count half each.
    const double stepX = static_cast<double>(frame.Width()) / width;
    const double stepY = static_cast<double>(frame.Height()) / height;
    for (int32_t y = 0; y < height; ++y) {
        // The source point under the centre of the target pixel.
        const double sy = std::clamp((y + 0.5) * stepY - 0.5, 0.0, frame.Height() - 1.0);
        const int32_t y0 = static_cast<int32_t>(sy);
        // The last row has no next one, so y1 stays at y0; fy is 0 there, as sy is clamped to that
        // row.
        const int32_t y1 = std::min(y0 + 1, frame.Height() - 1);
        const double fy = sy - y0;
        for (int32_t x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.5) * stepX - 0.5, 0.0, frame.Width() - 1.0);
            const int32_t x0 = static_cast<int32_t>(sx);
            const int32_t x1 = std::min(x0 + 1, frame.Width() - 1);
            const double fx = sx - x0;
            const uint32_t p00 = frame.Row(y0)[x0];
            const uint32_t p01 = frame.Row(y0)[x1];
            const uint32_t p10 = frame.Row(y1)[x0];
            const uint32_t p11 = frame.Row(y1)[x1];
            uint32_t pixel = 0;
            // Alpha and colours get the same weights, so a colour that did not exceed its alpha in
            // the source does not exceed it here.
            for (int shift = 0; shift < 32; shift += 8) {
                const double top = Channel(p00, shift) * (1 - fx) + Channel(p01, shift) * fx;
                const double bottom = Channel(p10, shift) * (1 - fx) + Channel(p11, shift) * fx;
                const auto value = static_cast<uint32_t>(std::lround(top * (1 - fy) + bottom * fy));
                pixel |= std::min<uint32_t>(value, 0xFF) << shift;
            }
            out[static_cast<size_t>(y) * width + x] = pixel;
        }
    }
    return scaled;
}
