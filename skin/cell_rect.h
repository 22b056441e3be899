#pragma once

#include "geometry.h"

// Source rectangle of cell state of a four-cell button strip of width x height.
Rect CellRect(int32_t width, int32_t height, bool verticalStrip, int state);
