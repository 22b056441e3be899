/*
 * Checks how a composed frame is resampled to another size and how coordinates convert between
 * device and window pixels. The scaling tests build a frame from a function of the position, scale
 * it and read pixels back, so the expected values follow from simple patterns. The last test is a
 * table of plain number conversions and needs no frame.
 */
#include "device_pixels.h"
#include "frame_scaler.h"

#include <gtest/gtest.h>

namespace {

// The colour comes through a plain function pointer, so only lambdas without captures can be
// passed.
CFrame Filled(int32_t width, int32_t height, uint32_t (*colour)(int32_t x, int32_t y)) {
    CFrame frame(width, height);
    uint32_t* bits = frame.Bits();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            bits[static_cast<size_t>(y) * width + x] = colour(x, y);
        }
    }
    return frame;
}

TEST(FrameScaler, SameSizeIsTheFrameAndNoSizeIsNothing) {
    const CFrame frame = Filled(3, 2, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(0xFF000000u | (x << 8) | y);
    });
    const CFrame same = ScaleFrame(frame, 3, 2);
    // An equal serial shows that the frame itself comes back, not a resampled one that happens to
    // look alike.
    EXPECT_EQ(same.Serial(), frame.Serial());
    EXPECT_EQ(same.Pixel(2, 1), frame.Pixel(2, 1));
    EXPECT_TRUE(ScaleFrame(frame, 0, 2).IsNull());
    EXPECT_TRUE(ScaleFrame(frame, 3, -1).IsNull());
    EXPECT_TRUE(ScaleFrame(CFrame(), 3, 2).IsNull());
}

TEST(FrameScaler, AUniformFrameStaysUniformAtEverySize) {
    const CFrame frame = Filled(4, 4, [](int32_t, int32_t) { return 0x80400010u; });
    // Shrinking, enlarging and uneven ratios are mixed here. The weights for each output pixel
    // must add up to one whole, or the constant colour would drift.
    const int32_t sizes[][2] = {{3, 3}, {2, 2}, {5, 7}, {6, 6}, {1, 1}};
    for (const auto& size : sizes) {
        const CFrame scaled = ScaleFrame(frame, size[0], size[1]);
        ASSERT_EQ(scaled.Width(), size[0]);
        ASSERT_EQ(scaled.Height(), size[1]);
        for (int32_t y = 0; y < size[1]; ++y) {
            for (int32_t x = 0; x < size[0]; ++x) {
                EXPECT_EQ(scaled.Pixel(x, y), 0x80400010u) << size[0] << "x" << size[1];
            }
        }
    }
}

TEST(FrameScaler, AnEdgeAgainstTransparencyGetsNoDarkFringe) {
    // Opaque white on the left, transparent on the right: between them the
    // alpha falls while the colour stays white (premultiplied: every channel
    // equals the alpha).
    const CFrame frame = Filled(8, 2, [](int32_t x, int32_t) { return x < 4 ? 0xFFFFFFFFu : 0u; });
    for (const int32_t width : {3, 5, 6, 12}) {
        const CFrame scaled = ScaleFrame(frame, width, 1);
        EXPECT_EQ(scaled.Pixel(0, 0), 0xFFFFFFFFu) << width;
        EXPECT_EQ(scaled.Pixel(width - 1, 0), 0u) << width;
        uint32_t previous = 0xFF;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t pixel = scaled.Pixel(x, 0);
            const uint32_t alpha = pixel >> 24;
            // The multiplication repeats the alpha in all four bytes, for example 0x80 gives
            // 0x80808080. A colour channel below the alpha would be the dark fringe.
            EXPECT_EQ(pixel, alpha * 0x01010101u) << width << " at " << x;
            EXPECT_LE(alpha, previous) << width << " at " << x;
            previous = alpha;
        }
    }
}

TEST(DevicePixels, SizesAndPointsAtEachRatio) {
    struct Row {
        double ratio;
        int32_t scale;
        int32_t frame;  // device pixels of the composed frame
        int32_t shown;  // device pixels on the screen
        int32_t device; // a device coordinate
        int32_t window; // the window pixel holding it
    };
    // Shown size is frame / scale * ratio: 1256 / 2 * 1.5 = 942. Device coordinates are divided by
    // the ratio and rounded towards minus infinity, not towards zero: 301 / 1.5 gives 200, and -1
    // / 1.75 gives -1.
    const Row rows[] = {
        {1.0, 1, 628, 628, 300, 300}, {2.0, 2, 1256, 1256, 301, 150}, {1.5, 2, 1256, 942, 301, 200},
        {1.25, 2, 1256, 785, 5, 4},   {1.25, 1, 628, 785, 4, 3},      {1.75, 2, 1256, 1099, -1, -1},
        {2.0, 1, 628, 1256, -2, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ratio);
        EXPECT_EQ(ShownSize(row.frame, row.scale, row.ratio), row.shown);
        EXPECT_EQ(DeviceToWindow(row.device, row.ratio), row.window);
        // A window pixel's first device pixel lies in it.
        EXPECT_EQ(DeviceToWindow(WindowToDevice(row.window, row.ratio), row.ratio), row.window);
    }
}

} // namespace
