#pragma once

#include "frame.h"

#include <cstdint>

// frame resampled to width x height, bilinear over its premultiplied pixels
// (so transparent pixels lend no colour to their neighbours); for a screen
// whose pixel ratio lies between the frame's and the next. The same size
// gives an equal copy; a null frame or size gives a null frame.
CFrame ScaleFrame(const CFrame& frame, int32_t width, int32_t height);
