#include "frame_composer.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

// The embedded face that carries every glyph the labels can show.
QString LabelFamily() {
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/KorvathLabel.otf"));
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

void DrawButtons(QPainter& painter, const FrameContent& content) {
    if (!content.buttonSpecs || !content.buttons) {
        return;
    }
    const size_t count = std::min(content.buttonSpecs->size(), content.buttons->size());
    for (size_t i = 0; i < count; ++i) {
        const ButtonItem& button = (*content.buttons)[i];
        if (button.hidden || !button.image || button.image->isNull()) {
            continue;
        }
        const ButtonSpec& spec = (*content.buttonSpecs)[i];
        const QRect cell =
            CellRect(button.image->size(), spec.verticalStrip != 0, static_cast<int>(button.state));
        painter.drawImage(QPoint(spec.x, spec.y), *button.image, cell);
    }
}

void DrawProgressBars(QPainter& painter, const FrameContent& content) {
    if (!content.progressSpecs || !content.progressBars) {
        return;
    }
    const size_t count = std::min(content.progressSpecs->size(), content.progressBars->size());
    for (size_t i = 0; i < count; ++i) {
        const ProgressItem& bar = (*content.progressBars)[i];
        if (!bar.image || bar.image->isNull()) {
            continue;
        }
        const int fill = ProgressFillWidth(bar.percent, bar.image->width());
        if (fill <= 0) {
            continue;
        }
        const ProgressSpec& spec = (*content.progressSpecs)[i];
        painter.drawImage(QPoint(spec.x, spec.y), *bar.image,
                          QRect(0, 0, fill, bar.image->height()));
    }
}

void DrawLabels(QPainter& painter, const FrameContent& content) {
    if (!content.labels) {
        return;
    }
    for (const LabelSpec& label : *content.labels) {
        const QRect box(label.rect.left, label.rect.top, label.rect.right - label.rect.left,
                        label.rect.bottom - label.rect.top);
        if (box.isEmpty() || label.text.isEmpty()) {
            continue;
        }
        const QFont font = LabelFont(label.font);
        const QFontMetrics metrics(font, painter.device());
        QString line = label.text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
        const QString shown = metrics.elidedText(line, Qt::ElideRight, box.width());
        painter.save();
        painter.setClipRect(box);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(label.color));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        painter.restore();
    }
}

} // namespace

int ProgressFillWidth(int32_t percent, int width) {
    if (width <= 0) {
        return 0;
    }
    // Unsigned product as the bar has always been drawn; a value outside 0-100
    // is held to the picture instead of reading past it.
    const uint64_t product =
        static_cast<uint64_t>(static_cast<uint32_t>(std::clamp(percent, 0, 100))) *
        static_cast<uint32_t>(width);
    return static_cast<int>(std::min<uint64_t>(product / 100, static_cast<uint64_t>(width)));
}

QFont LabelFont(const LogFont& record) {
    QFont font;
    const QString face = record.faceName.isEmpty() ? LabelFamily() : record.faceName.left(32);
    if (!face.isEmpty()) {
        font.setFamilies({face});
    }
    if (record.height != 0) {
        font.setPixelSize(std::max(1, record.height < 0 ? -record.height : record.height));
    }
    if (record.weight > 0) {
        font.setWeight(static_cast<QFont::Weight>(std::clamp(record.weight, 1, 1000)));
    }
    font.setItalic(record.italic != 0);
    font.setUnderline(record.underline != 0);
    font.setStrikeOut(record.strikeOut != 0);
    return font;
}

QImage ComposeFrame(const FrameContent& content) {
    const QSize size = content.background ? content.background->size() : QSize(0, 0);
    QImage frame(size.isEmpty() ? QSize(0, 0) : size, QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull()) {
        return frame;
    }
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.drawImage(QPoint(0, 0), *content.background);
    DrawButtons(painter, content);
    DrawProgressBars(painter, content);
    DrawLabels(painter, content);
    painter.end();
    return frame;
}
