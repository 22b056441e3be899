#include "skin_image.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

QString& PictureFolder() {
    static QString folder = QStringLiteral(":/png");
    return folder;
}

// The exact upper-case name first (the usual case), then any spelling.
QString FindPicture(const QString& name) {
    const QDir folder(PictureFolder());
    const QString exact = folder.filePath(name.toUpper());
    if (QFile::exists(exact)) {
        return exact;
    }
    const QStringList entries = folder.entryList(QDir::Files);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            return folder.filePath(entry);
        }
    }
    return {};
}

} // namespace

void SetPngResourceFolder(const QString& folder) {
    PictureFolder() = folder.isEmpty() ? QStringLiteral(":/png") : folder;
}

std::unique_ptr<QImage> LoadPngResource(const QString& name) {
    const QString path = FindPicture(name);
    if (path.isEmpty()) {
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    // A picture that does not decode stays a null image: size 0 x 0, draws nothing.
    auto picture = std::make_unique<QImage>();
    QImage decoded;
    if (decoded.loadFromData(file.readAll(), "PNG")) {
        *picture = decoded.convertToFormat(QImage::Format_ARGB32);
    }
    return picture;
}

std::unique_ptr<QImage> LoadPngResource(int number) {
    return LoadPngResource(QString::number(number) + QStringLiteral(".PNG"));
}

bool CRegion::Contains(QPoint point) const {
    if (rects.empty() || !bounds.contains(point)) {
        return false;
    }
    for (const QRect& rect : rects) {
        if (rect.contains(point)) {
            return true;
        }
    }
    return false;
}

void CRegion::Translate(int dx, int dy) {
    for (QRect& rect : rects) {
        rect.translate(dx, dy);
    }
    if (!rects.empty()) {
        bounds.translate(dx, dy);
    }
}

QRegion CRegion::ToQRegion() const {
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

void CRegion::Append(const QRect& rect) {
    bounds = rects.empty() ? rect : bounds.united(rect);
    rects.push_back(rect);
}

CRegion RegionFromAlpha(const QImage& picture, int width, int height) {
    CRegion region;
    const int w = std::min(picture.width(), width);
    const int h = std::min(picture.height(), height);
    if (w <= 0 || h <= 0) {
        return region;
    }
    const QImage argb = picture.format() == QImage::Format_ARGB32
                            ? picture
                            : picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        int x = 0;
        while (x < w) {
            const int start = x;
            while (x < w && qAlpha(row[x]) != 0) {
                ++x;
            }
            if (x > start) {
                region.Append(QRect(QPoint(start, y), QPoint(x - 1, y)));
            }
            ++x;
        }
    }
    return region;
}

QRect CellRect(QSize stripSize, bool verticalStrip, int state) {
    if (verticalStrip) {
        const int cellHeight = stripSize.height() / 4;
        return QRect(0, state * cellHeight, stripSize.width(), cellHeight);
    }
    const int cellWidth = stripSize.width() / 4;
    return QRect(state * cellWidth, 0, cellWidth, stripSize.height());
}
