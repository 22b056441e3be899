#pragma once

#include "frame.h"
#include "geometry.h"
#include "picture.h"

#include <vector>

// A union of one-pixel-high rectangles with its bounding box.
class CRegion {
public:
    const std::vector<Rect>& Rects() const { return rects; }
    Rect BoundingBox() const { return bounds; }
    bool IsEmpty() const { return rects.empty(); }
    bool Contains(Point point) const;
    void Translate(int32_t dx, int32_t dy);
    void Append(const Rect& rect);
    bool operator==(const CRegion&) const = default;

private:
    std::vector<Rect> rects;
    Rect bounds;
};

// Region of the pixels with alpha >= 1 within the top-left width x height of picture.
CRegion RegionFromAlpha(const CPicture& picture, int32_t width, int32_t height);
// The same of a whole frame: where it takes input.
CRegion RegionFromAlpha(const CFrame& frame);
// The same in window pixels of a frame of scale device pixels per window pixel:
// a window pixel belongs to it where any of its device pixels has alpha >= 1.
CRegion RegionFromAlpha(const CFrame& frame, int32_t scale);
