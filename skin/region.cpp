#include "region.h"

#include <algorithm>

namespace {

template <typename Rows> CRegion ScanAlpha(const Rows& rows, int32_t width, int32_t height) {
    CRegion region;
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = rows.Row(y);
        int32_t x = 0;
        while (x < width) {
            const int32_t start = x;
            while (x < width && Alpha(row[x]) != 0) {
                ++x;
            }
            if (x > start) {
                region.Append({start, y, x - start, 1});
            }
            ++x;
        }
    }
    return region;
}

} // namespace

bool CRegion::Contains(Point point) const {
    if (rects.empty() || !bounds.Contains(point)) {
        return false;
    }
    return std::any_of(rects.begin(), rects.end(),
                       [point](const Rect& rect) { return rect.Contains(point); });
}

void CRegion::Translate(int32_t dx, int32_t dy) {
    for (Rect& rect : rects) {
        rect.x += dx;
        rect.y += dy;
    }
    if (!rects.empty()) {
        bounds.x += dx;
        bounds.y += dy;
    }
}

void CRegion::Append(const Rect& rect) {
    bounds = rects.empty() ? rect : bounds.United(rect);
    rects.push_back(rect);
}

CRegion RegionFromAlpha(const CPicture& picture, int32_t width, int32_t height) {
    return ScanAlpha(picture, std::min(picture.Width(), width), std::min(picture.Height(), height));
}

CRegion RegionFromAlpha(const CFrame& frame) {
    return ScanAlpha(frame, frame.Width(), frame.Height());
}
