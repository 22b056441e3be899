#pragma once

#include <cstdint>

// Window pixels against a screen's device pixels, ratio device pixels to one
// window pixel (1.5 at 150 %). A device pixel belongs to the window pixel that
// holds it; a window pixel starts at the first device pixel it holds.
int32_t DeviceToWindow(int32_t device, double ratio);
int32_t WindowToDevice(int32_t window, double ratio);

// The device size a frame of frameSize device pixels, composed at scale
// device pixels per window pixel, takes on that screen: the frame's own size
// where the ratio is the scale, else resampled to the ratio.
int32_t ShownSize(int32_t frameSize, int32_t scale, double ratio);
