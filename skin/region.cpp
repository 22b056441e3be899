/*
 * Builds regions from pixel alpha and keeps them as lists of one-row rectangles. A shared scan
 * walks each row and appends one rectangle for each unbroken run of pixels with nonzero alpha; the
 * scaled variant first folds several device rows into one row of window pixels and scans that.
 * Both go through Append, which grows the bounding box together with the list.
 */
#include "region.h"

#include <algorithm>

namespace {

// Alphas 0, 5, 9, 0, 7 in row y give {1, y, 2, 1} and {4, y, 1, 1}. The last step of the loop
// passes the transparent pixel that ended the run.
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
    // An empty region keeps its default bounds, so it still equals other empty regions after a
    // move.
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

CRegion RegionFromAlpha(const CFrame& frame, int32_t scale) {
    if (scale <= 1) {
        return RegionFromAlpha(frame);
    }
    // Each row of window pixels: the union of the alpha of its device rows,
    // then of the device columns of each window pixel.
    struct Rows {
        std::vector<uint32_t> row;
        const uint32_t* Row(int32_t) const { return row.data(); }
    };
    // Rounded up so that a partly covered window pixel at the edge counts: 5 device pixels at
    // scale 2 give 3.
    const int32_t width = (frame.Width() + scale - 1) / scale;
    const int32_t height = (frame.Height() + scale - 1) / scale;
    CRegion region;
    Rows rows{std::vector<uint32_t>(static_cast<size_t>(width))};
    for (int32_t y = 0; y < height; ++y) {
        std::fill(rows.row.begin(), rows.row.end(), 0);
        for (int32_t dy = 0; dy < scale && y * scale + dy < frame.Height(); ++dy) {
            const uint32_t* device = frame.Row(y * scale + dy);
            for (int32_t x = 0; x < frame.Width(); ++x) {
                // The OR mixes colours into nonsense, but its alpha byte is nonzero exactly when
                // one of the merged pixels has alpha, which is what the scan tests.
                rows.row[static_cast<size_t>(x / scale)] |= device[x];
            }
        }
        // Row ignores its index, so the scan sees a single row 0 and its rectangles are moved to y
        // below.
        const CRegion line = ScanAlpha(rows, width, 1);
        for (const Rect& rect : line.Rects()) {
            region.Append({rect.x, y, rect.width, 1});
        }
    }
    return region;
}
