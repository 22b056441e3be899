#pragma once

#include "frame.h"
#include "picture.h"
#include "region.h"

#include <QImage>
#include <QRegion>

// The plain pictures, frames and regions as Qt's, for the Qt backends.

// A copy of picture (ARGB32); a null picture gives a null image.
QImage ToQImage(const CPicture& picture);
// A copy of frame (ARGB32_Premultiplied).
QImage ToQImage(const CFrame& frame);
// image converted to straight ARGB.
CPicture FromQImage(const QImage& image);
QRegion ToQRegion(const CRegion& region);
