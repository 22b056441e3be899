#include "device_pixels.h"

#include <cmath>

int32_t DeviceToWindow(int32_t device, double ratio) {
    return static_cast<int32_t>(std::floor(device / ratio));
}

int32_t WindowToDevice(int32_t window, double ratio) {
    // The first device pixel whose left edge lies in the window pixel; the
    // margin keeps exact products from rounding up.
    return static_cast<int32_t>(std::ceil(window * ratio - 1e-9));
}

int32_t ShownSize(int32_t frameSize, int32_t scale, double ratio) {
    if (scale < 1 || std::abs(ratio - scale) <= 0.01) {
        return frameSize;
    }
    return static_cast<int32_t>(std::lround(frameSize * ratio / scale));
}
