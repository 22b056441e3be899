#pragma once

#include <cstdint>

// A point in window or screen pixels.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle of pixels from its top-left corner; empty when either side is 0 or less.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool IsEmpty() const { return width <= 0 || height <= 0; }
    bool Contains(Point p) const {
        return p.x >= x && p.y >= y && p.x - x < width && p.y - y < height;
    }
    // The smallest rectangle holding both; an empty one adds nothing.
    Rect United(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};
