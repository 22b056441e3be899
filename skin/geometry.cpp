/*
 * Joins two rectangles by their outer edges; when either is empty the other comes back unchanged,
 * so an empty one's position does not stretch the result.
 */
#include "geometry.h"

#include <algorithm>

Rect Rect::United(const Rect& other) const {
    if (other.IsEmpty()) {
        return *this;
    }
    if (IsEmpty()) {
        return other;
    }
    const int32_t left = std::min(x, other.x);
    const int32_t top = std::min(y, other.y);
    const int32_t right = std::max(x + width, other.x + other.width);
    const int32_t bottom = std::max(y + height, other.y + other.height);
    return {left, top, right - left, bottom - top};
}
