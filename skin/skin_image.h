#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>

#include <memory>
#include <vector>

// Skin pictures are PNGs in the Qt resources under ":/png/", named by their key
// in upper case ("BG_1.PNG", "101.PNG"). Lookup ignores case. nullptr when missing;
// a picture that does not decode has size 0 x 0.
std::unique_ptr<QImage> LoadPngResource(const QString& name);
std::unique_ptr<QImage> LoadPngResource(int number);

// Points the lookup at another folder of pictures (tests bring their own);
// an empty folder restores ":/png".
void SetPngResourceFolder(const QString& folder);

// A union of one-pixel-high rectangles (right and bottom exclusive) with its bounding box.
class CRegion {
public:
    const std::vector<QRect>& Rects() const { return rects; }
    QRect BoundingBox() const { return bounds; }
    bool IsEmpty() const { return rects.empty(); }
    bool Contains(QPoint point) const;
    void Translate(int dx, int dy);
    QRegion ToQRegion() const;
    void Append(const QRect& rect);

private:
    std::vector<QRect> rects;
    QRect bounds;
};

// Region of the pixels with alpha >= 1 within the top-left width x height of picture.
CRegion RegionFromAlpha(const QImage& picture, int width, int height);

// Source rectangle of cell state of a four-cell button strip.
QRect CellRect(QSize stripSize, bool verticalStrip, int state);
