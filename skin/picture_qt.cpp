/*
 * Copies pictures, frames and regions into Qt's types, and images back. Pixels are copied row by
 * row, because each side gives its own row addresses; null input gives a null result.
 */
#include "picture_qt.h"

#include <QRect>

#include <cstring>
#include <vector>

QImage ToQImage(const CPicture& picture) {
    if (picture.IsNull()) {
        return {};
    }
    QImage image(picture.Width(), picture.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < picture.Height(); ++y) {
        std::memcpy(image.scanLine(y), picture.Row(y), static_cast<size_t>(picture.Width()) * 4);
    }
    return image;
}

QImage ToQImage(const CFrame& frame) {
    if (frame.IsNull()) {
        return {};
    }
    // Frames hold premultiplied colour, unlike pictures, so the format differs while the bytes are
    // copied unchanged.
    QImage image(frame.Width(), frame.Height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < frame.Height(); ++y) {
        std::memcpy(image.scanLine(y), frame.Row(y), static_cast<size_t>(frame.Width()) * 4);
    }
    return image;
}

CPicture FromQImage(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    // The copy below needs four bytes per pixel with straight alpha, whatever format came in: 10
    // pixels make 40 bytes.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    CPicture picture(argb.width(), argb.height());
    for (int y = 0; y < argb.height(); ++y) {
        std::memcpy(picture.Row(y), argb.constScanLine(y), static_cast<size_t>(argb.width()) * 4);
    }
    return picture;
}

QRegion ToQRegion(const CRegion& region) {
    std::vector<QRect> rects;
    rects.reserve(region.Rects().size());
    for (const Rect& rect : region.Rects()) {
        rects.emplace_back(rect.x, rect.y, rect.width, rect.height);
    }
    QRegion qtRegion;
    // setRects does not merge or sort: the region's rectangles must already be disjoint and
    // ordered by top, then left.
    qtRegion.setRects(rects.data(), static_cast<int>(rects.size()));
    return qtRegion;
}
