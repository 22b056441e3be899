/*
 * Loads PNG pictures by name from a folder and draws label text with Qt. The folder is shared
 * state, the embedded pictures by default, and changing it affects later loads only. A load finds
 * the file, decodes it and converts it to a CPicture; label drawing wraps the frame's own memory
 * in a QImage, so the painter's output needs no copying back.
 */
#include "skin_image.h"

#include "picture_qt.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

QString& PictureFolder() {
    static QString folder = QStringLiteral(":/png");
    return folder;
}

// The exact name or its upper-case spelling first (the usual cases), then any spelling.
QString FindPicture(const QString& name) {
    const QDir folder(PictureFolder());
    for (const QString& spelling : {name, name.toUpper()}) {
        const QString exact = folder.filePath(spelling);
        if (QFile::exists(exact)) {
            return exact;
        }
    }
    // Reached only when both direct tries fail, since it lists the whole folder to find a name in
    // mixed case.
    const QStringList entries = folder.entryList(QDir::Files);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            return folder.filePath(entry);
        }
    }
    return {};
}

// The embedded face that carries every glyph the labels can show.
QString LabelFamily() {
    // Registered once, on first use. If the font cannot be loaded the name stays empty, and
    // LabelFont then leaves Qt's default family in place.
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/KorvathLabel.otf"));
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QFont LabelFont(const LogFont& record) {
    QFont font;
    const QString faceName = QString::fromStdU16String(record.faceName);
    const QString face = faceName.isEmpty() ? LabelFamily() : faceName.left(32);
    if (!face.isEmpty()) {
        font.setFamilies({face});
    }
    if (record.height != 0) {
        // The sign is dropped, so -12 and 12 both give 12 pixels; 0 keeps the default size.
        font.setPixelSize(std::max(1, record.height < 0 ? -record.height : record.height));
    }
    if (record.weight > 0) {
        // QFont takes weights from 1 to 1000. A weight of 0 or less keeps the default.
        font.setWeight(static_cast<QFont::Weight>(std::clamp(record.weight, 1, 1000)));
    }
    font.setItalic(record.italic != 0);
    font.setUnderline(record.underline != 0);
    font.setStrikeOut(record.strikeOut != 0);
    return font;
}

} // namespace

void SetPngResourceFolder(const std::u16string& folder) {
    PictureFolder() = folder.empty() ? QStringLiteral(":/png") : QString::fromStdU16String(folder);
}

std::unique_ptr<CPicture> LoadPngResource(const std::u16string& name) {
    const QString path = FindPicture(QString::fromStdU16String(name));
    if (path.isEmpty()) {
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    // A picture that does not decode stays null: size 0 x 0, draws nothing.
    QImage decoded;
    if (!decoded.loadFromData(file.readAll(), "PNG")) {
        return std::make_unique<CPicture>();
    }
    return std::make_unique<CPicture>(FromQImage(decoded));
}

void DrawLabelText(CFrame& frame, const LabelSpec& label, int32_t scale) {
    // Right and bottom are exclusive: left 10 and right 60 make a box 50 wide.
    const QRect box(label.rect.left, label.rect.top, label.rect.right - label.rect.left,
                    label.rect.bottom - label.rect.top);
    if (frame.IsNull() || box.isEmpty() || label.text.empty()) {
        return;
    }
    // The painter draws straight into the frame's pixels.
    QImage surface(reinterpret_cast<uchar*>(frame.Bits()), frame.Width(), frame.Height(),
                   frame.Width() * 4, QImage::Format_ARGB32_Premultiplied);
    // At a ratio above 1 the painter maps window pixels onto the frame's pixels.
    surface.setDevicePixelRatio(std::max(1, scale));
    // Created after the ratio is set, because the painter takes its scaling from the surface when
    // it begins.
    QPainter painter(&surface);
    const QFont font = LabelFont(label.font);
    // Measured for the painter's device, so the cut below is computed for the surface the text is
    // drawn on.
    const QFontMetrics metrics(font, painter.device());
    QString line = QString::fromStdU16String(label.text);
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString shown = metrics.elidedText(line, Qt::ElideRight, box.width());
    painter.setClipRect(box);
    painter.setFont(font);
    // fromRgba keeps the colour's alpha; building a QColor directly from the number would make it
    // opaque.
    painter.setPen(QColor::fromRgba(label.color));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
