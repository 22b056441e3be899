// Draws the skin pictures of the downloader windows into a folder, each at 1x
// (101.PNG) and at 2x (101@2x.PNG) for high-density screens, or the program's
// icon in the hicolor theme's sizes:
//   make_skin <out-folder>          (checked in under resources/png)
//   make_skin --icons <out-folder>  (checked in under resources/icons)
// The captions come from the Noto Sans CJK collections of fonts-noto-cjk. Text is
// drawn as outlines and every shape by the raster engine, so the same Qt gives the
// same pixels on every machine.

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

const char* const kFontFolder = "/usr/share/fonts/opentype/noto/";
const char* const kFamily = "Noto Sans CJK SC";

// Palette of the dark launcher look. The path field's page is #222527, so the panel
// around it is the same tone.
const QColor kPanel(0x22, 0x25, 0x27);
const QColor kPanelTop(0x2c, 0x30, 0x34);
const QColor kPanelDeep(0x1b, 0x1d, 0x1f);
const QColor kWell(0x16, 0x18, 0x1a);
const QColor kFrame(0x3e, 0x44, 0x4a);
const QColor kGoldLight(0xff, 0xe0, 0x96);
const QColor kGold(0xf0, 0xb4, 0x48);
const QColor kGoldDeep(0xc2, 0x7a, 0x1e);
const QColor kTextMuted(0x80, 0x87, 0x8f);

QColor WithAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

QFont Font(double pixels, QFont::Weight weight) {
    QFont font(kFamily);
    font.setPixelSize(static_cast<int>(std::lround(pixels)));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Device pixels per picture pixel of the set being drawn. Every drawing uses the
// 1x coordinates; a painter on a picture of ratio 2 draws each shape and glyph
// afresh at twice the resolution.
int gScale = 1;

// A picture of width x height 1x pixels, gScale times as many device pixels.
QImage NewPicture(int width, int height) {
    QImage picture(width * gScale, height * gScale, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(gScale);
    picture.fill(Qt::transparent);
    return picture;
}

void Begin(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
}

QPainterPath RoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

enum class Align { Left, Centre, Right };

// Text outline whose ink box is centred vertically on anchor.y() and placed on
// anchor.x() by align.
QPainterPath TextPath(const QString& text, const QFont& font, QPointF anchor,
                      Align align = Align::Centre) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF ink = path.boundingRect();
    double x = anchor.x() - ink.center().x();
    if (align == Align::Left) {
        x = anchor.x() - ink.left();
    } else if (align == Align::Right) {
        x = anchor.x() - ink.right();
    }
    return path.translated(x, anchor.y() - ink.center().y());
}

// A text with a one-pixel drop shadow below it.
void DrawText(QPainter& painter, const QPainterPath& text, const QBrush& fill, QColor shadow,
              double shadowDy = 1.0) {
    if (shadow.alpha() > 0) {
        painter.fillPath(text.translated(0, shadowDy), shadow);
    }
    painter.fillPath(text, fill);
}

// A blurred shadow faked by stacked translucent rounded rectangles.
void SoftShadow(QPainter& painter, const QRectF& rect, double radius, int spread, int alpha,
                QPointF offset) {
    for (int i = spread; i >= 0; --i) {
        const double weight = 1.0 - static_cast<double>(i) / (spread + 1);
        const int a = static_cast<int>(std::lround(alpha * weight * weight / (spread + 1)));
        painter.fillPath(RoundedRect(rect.adjusted(-i, -i, i, i).translated(offset), radius + i),
                         QColor(0, 0, 0, a));
    }
}

// A hairline that fades out towards both ends.
void FadingLine(QPainter& painter, double x0, double x1, double y, QColor color) {
    QLinearGradient gradient(x0, 0, x1, 0);
    gradient.setColorAt(0.0, WithAlpha(color, 0));
    gradient.setColorAt(0.5, color);
    gradient.setColorAt(1.0, WithAlpha(color, 0));
    painter.fillRect(QRectF(x0, y, x1 - x0, 1), gradient);
}

// The frame drawn into a background around a pane or bar at rect (the pane's own
// pixels): a dark well, a one-pixel border just outside it, a shadow above and a
// faint highlight below.
void FieldFrame(QPainter& painter, const QRect& rect, double radius) {
    const QRectF outer = QRectF(rect).adjusted(-1, -1, 1, 1);
    painter.fillPath(RoundedRect(outer.adjusted(-1, -1, 1, 1), radius + 1),
                     QColor(0xff, 0xff, 0xff, 14));
    painter.fillPath(RoundedRect(outer.adjusted(-1, -1, 1, 0), radius + 1), QColor(0, 0, 0, 90));
    painter.fillPath(RoundedRect(outer, radius), kFrame);
    QLinearGradient well(0, rect.top(), 0, rect.bottom() + 1);
    well.setColorAt(0.0, kWell);
    well.setColorAt(1.0, kPanel.darker(110));
    painter.fillPath(RoundedRect(QRectF(rect), radius - 1), well);
    QLinearGradient inner(0, rect.top(), 0, rect.top() + 6);
    inner.setColorAt(0.0, QColor(0, 0, 0, 110));
    inner.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.fillPath(RoundedRect(QRectF(rect), radius - 1), inner);
}

// The small gold rhombus of the title art.
void Emblem(QPainter& painter, QPointF centre, double size) {
    const double h = size / 2;
    QPainterPath outer;
    outer.moveTo(centre.x(), centre.y() - h);
    outer.lineTo(centre.x() + h, centre.y());
    outer.lineTo(centre.x(), centre.y() + h);
    outer.lineTo(centre.x() - h, centre.y());
    outer.closeSubpath();
    QLinearGradient gold(centre.x(), centre.y() - h, centre.x(), centre.y() + h);
    gold.setColorAt(0.0, kGoldLight);
    gold.setColorAt(1.0, kGoldDeep);
    painter.fillPath(outer.translated(0, 1), QColor(0, 0, 0, 140));
    painter.fillPath(outer, gold);
    const double k = h * 0.45;
    QPainterPath inner;
    inner.moveTo(centre.x(), centre.y() - k);
    inner.lineTo(centre.x() + k, centre.y());
    inner.lineTo(centre.x(), centre.y() + k);
    inner.lineTo(centre.x() - k, centre.y());
    inner.closeSubpath();
    painter.fillPath(inner, QColor(0x2a, 0x1c, 0x08, 220));
}

// Window body: rounded shape, title band gradient, border and top highlight.
void WindowBody(QPainter& painter, QSizeF size, double radius, double bandHeight) {
    const QRectF rect(0, 0, size.width(), size.height());
    const QPainterPath shape = RoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius);
    QLinearGradient body(0, 0, 0, size.height());
    body.setColorAt(0.0, kPanelTop);
    body.setColorAt(bandHeight / size.height(), kPanel.lighter(104));
    body.setColorAt(0.55, kPanel);
    body.setColorAt(1.0, kPanelDeep);
    painter.fillPath(shape, body);
    // Warm glow behind the title.
    QRadialGradient glow(QPointF(70, 0), 190);
    glow.setColorAt(0.0, WithAlpha(kGold, 26));
    glow.setColorAt(1.0, WithAlpha(kGold, 0));
    painter.fillPath(shape, glow);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x0b, 0x0c, 0x0d), 1.0));
    painter.drawPath(shape);
    painter.setPen(QPen(QColor(0xff, 0xff, 0xff, 20), 1.0));
    painter.drawPath(RoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1));
    painter.restore();
    FadingLine(painter, 40, size.width() - 40, 1, WithAlpha(kGoldLight, 110));
}

// ---- buttons ---------------------------------------------------------------

enum class Icon { None, Download, Pause, Play, Install };

struct ButtonStyle {
    QColor top;
    QColor bottom;
    QColor border;
    QColor text;
    QColor textShadow;
};

const ButtonStyle kGoldStyle{QColor(0xfb, 0xcf, 0x6c), QColor(0xd9, 0x8a, 0x22),
                             QColor(0x6e, 0x40, 0x0c), QColor(0x33, 0x1f, 0x06),
                             QColor(0xff, 0xec, 0xb8, 120)};
const ButtonStyle kGreenStyle{QColor(0x6a, 0xdc, 0x8c), QColor(0x23, 0x9a, 0x55),
                              QColor(0x0e, 0x4a, 0x27), QColor(0xff, 0xff, 0xff),
                              QColor(0x0a, 0x3d, 0x1f, 200)};
const ButtonStyle kSlateStyle{QColor(0x6d, 0x78, 0x85), QColor(0x42, 0x4b, 0x56),
                              QColor(0x1c, 0x21, 0x27), QColor(0xf4, 0xf6, 0xf8),
                              QColor(0x12, 0x16, 0x1a, 200)};
const ButtonStyle kGreyStyle{QColor(0x4a, 0x50, 0x57), QColor(0x33, 0x37, 0x3c),
                             QColor(0x14, 0x16, 0x18), QColor(0xe8, 0xea, 0xec),
                             QColor(0x0c, 0x0d, 0x0f, 200)};
const ButtonStyle kDisabledStyle{QColor(0x3a, 0x3d, 0x41), QColor(0x30, 0x33, 0x36),
                                 QColor(0x1c, 0x1e, 0x20), QColor(0x73, 0x78, 0x7e),
                                 QColor(0, 0, 0, 0)};

ButtonStyle StateStyle(const ButtonStyle& base, int state) {
    switch (state) {
    case 1: // hover: lighter
        return {base.top.lighter(118), base.bottom.lighter(130), base.border, base.text,
                base.textShadow};
    case 2: // pressed: darker
        return {base.top.darker(122), base.bottom.darker(115), base.border.darker(120), base.text,
                base.textShadow};
    case 3:
        return kDisabledStyle;
    default:
        return base;
    }
}

void IconPath(QPainter& painter, Icon icon, QRectF box, const QBrush& fill, QColor shadow) {
    QPainterPath path;
    const double w = box.width();
    const double x = box.left();
    const double y = box.top();
    switch (icon) {
    case Icon::None:
        return;
    case Icon::Download: {
        // An arrow into a tray.
        path.addRoundedRect(QRectF(x + w * 0.40, y, w * 0.20, w * 0.48), 1, 1);
        QPainterPath head;
        head.moveTo(x + w * 0.16, y + w * 0.40);
        head.lineTo(x + w * 0.84, y + w * 0.40);
        head.lineTo(x + w * 0.50, y + w * 0.74);
        head.closeSubpath();
        path = path.united(head);
        path.addRoundedRect(QRectF(x, y + w * 0.84, w, w * 0.16), 1, 1);
        break;
    }
    case Icon::Pause:
        path.addRoundedRect(QRectF(x + w * 0.14, y, w * 0.26, w), 1.5, 1.5);
        path.addRoundedRect(QRectF(x + w * 0.60, y, w * 0.26, w), 1.5, 1.5);
        break;
    case Icon::Play: {
        path.moveTo(x + w * 0.12, y);
        path.lineTo(x + w * 0.95, y + w * 0.5);
        path.lineTo(x + w * 0.12, y + w);
        path.closeSubpath();
        break;
    }
    case Icon::Install: {
        // A check mark in a ring.
        QPainterPath ring;
        ring.addEllipse(box);
        QPainterPath hole;
        hole.addEllipse(box.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12));
        path = ring.subtracted(hole);
        QPainterPath tick;
        tick.moveTo(x + w * 0.26, y + w * 0.50);
        tick.lineTo(x + w * 0.44, y + w * 0.68);
        tick.lineTo(x + w * 0.76, y + w * 0.34);
        QPainterPathStroker stroker;
        stroker.setWidth(w * 0.13);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        path = path.united(stroker.createStroke(tick));
        break;
    }
    }
    DrawText(painter, path, fill, shadow);
}

// One cell of a caption button. The body leaves room for a soft shadow below; the
// pressed look drops the body by one pixel onto its shadow.
void ButtonCell(QPainter& painter, QRectF cell, const ButtonStyle& base, int state,
                const QString& caption, double captionPixels, Icon icon, double radius) {
    const ButtonStyle style = StateStyle(base, state);
    const bool pressed = state == 2;
    const bool disabled = state == 3;
    const QRectF rest = cell.adjusted(1, 1, -1, -3);
    const QRectF body = pressed ? rest.translated(0, 1) : rest;

    SoftShadow(painter, rest, radius, 2, pressed ? 70 : 130, QPointF(0, pressed ? 1.5 : 2));
    if (state == 1) {
        // Hover: a warm rim around the body.
        painter.fillPath(RoundedRect(body.adjusted(-1, -1, 1, 1), radius + 1),
                         WithAlpha(kGoldLight, 150));
    }
    painter.fillPath(RoundedRect(body, radius), style.border);
    const QRectF face = body.adjusted(1, 1, -1, -1);
    QLinearGradient gradient(0, face.top(), 0, face.bottom());
    gradient.setColorAt(0.0, style.top);
    gradient.setColorAt(1.0, style.bottom);
    painter.fillPath(RoundedRect(face, radius - 1), gradient);
    if (!disabled) {
        // Gloss on the upper half, a bright rim at the top edge.
        QLinearGradient gloss(0, face.top(), 0, face.center().y());
        gloss.setColorAt(0.0, QColor(255, 255, 255, pressed ? 10 : 46));
        gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
        painter.fillPath(RoundedRect(face, radius - 1), gloss);
        painter.save();
        painter.setClipPath(RoundedRect(face, radius - 1));
        if (pressed) {
            QLinearGradient inset(0, face.top(), 0, face.top() + 5);
            inset.setColorAt(0.0, QColor(0, 0, 0, 80));
            inset.setColorAt(1.0, QColor(0, 0, 0, 0));
            painter.fillRect(face, inset);
        } else {
            FadingLine(painter, face.left(), face.right(), face.top(),
                       QColor(255, 255, 255, state == 1 ? 150 : 110));
        }
        painter.restore();
    }

    const QFont font = Font(captionPixels, QFont::Bold);
    QPainterPath text = TextPath(caption, font, QPointF(0, 0), Align::Left);
    const double iconSize = icon == Icon::None ? 0 : std::round(captionPixels * 0.85);
    const double gap = icon == Icon::None ? 0 : std::round(captionPixels * 0.4);
    const double total = iconSize + gap + text.boundingRect().width();
    const double left = std::round(body.center().x() - total / 2);
    const double middle = body.center().y() - 0.5;
    text = text.translated(left + iconSize + gap, middle - text.boundingRect().center().y());
    const QColor shadow = disabled ? QColor(0, 0, 0, 0) : style.textShadow;
    IconPath(painter, icon, QRectF(left, std::round(middle - iconSize / 2), iconSize, iconSize),
             style.text, shadow);
    DrawText(painter, text, style.text, shadow);
}

QImage CaptionStrip(QSize cell, const ButtonStyle& style, const QString& caption,
                    double captionPixels, Icon icon, double radius) {
    QImage strip = NewPicture(cell.width() * 4, cell.height());
    QPainter painter(&strip);
    Begin(painter);
    for (int state = 0; state < 4; ++state) {
        // Each look stays inside its own cell, shadow included.
        const QRectF area(QPointF(state * cell.width(), 0), QSizeF(cell));
        painter.setClipRect(area);
        ButtonCell(painter, area, style, state, caption, captionPixels, icon, radius);
    }
    return strip;
}

// Close button: a cross on a faint disc that turns red under the mouse. The faint
// disc of the normal look makes the whole disc clickable.
QImage CloseStrip() {
    const int cell = 17;
    QImage strip = NewPicture(71, cell);
    QPainter painter(&strip);
    Begin(painter);
    for (int state = 0; state < 4; ++state) {
        const double dy = state == 2 ? 1 : 0;
        const QPointF centre(state * cell + 8.5, 8.5 + dy / 2);
        const double r = state == 2 ? 7.5 : 8.0;
        QColor disc(0xff, 0xff, 0xff, 16);
        QColor cross(0xb4, 0xba, 0xc2);
        if (state == 1) {
            disc = QColor(0xe0, 0x4f, 0x45);
            cross = Qt::white;
        } else if (state == 2) {
            disc = QColor(0xa9, 0x33, 0x2c);
            cross = QColor(0xf2, 0xd8, 0xd6);
        } else if (state == 3) {
            disc = QColor(0xff, 0xff, 0xff, 8);
            cross = QColor(0x55, 0x5a, 0x60);
        }
        if (state == 1) {
            QRadialGradient shine(centre - QPointF(0, 3), r * 1.2);
            shine.setColorAt(0.0, disc.lighter(125));
            shine.setColorAt(1.0, disc);
            painter.setBrush(shine);
        } else {
            painter.setBrush(disc);
        }
        painter.drawEllipse(centre, r, r);
        QPainterPath lines;
        const double k = 3.4;
        lines.moveTo(centre + QPointF(-k, -k + dy / 2));
        lines.lineTo(centre + QPointF(k, k + dy / 2));
        lines.moveTo(centre + QPointF(k, -k + dy / 2));
        lines.lineTo(centre + QPointF(-k, k + dy / 2));
        painter.strokePath(lines, QPen(cross, 1.7, Qt::SolidLine, Qt::RoundCap));
    }
    return strip;
}

// ---- backgrounds -----------------------------------------------------------

QImage MainBackground() {
    QImage picture = NewPicture(628, 364);
    QPainter painter(&picture);
    Begin(painter);
    WindowBody(painter, picture.deviceIndependentSize(), 10, 27);

    // Title art in the band above the banner, beside the close button.
    Emblem(painter, QPointF(19, 15), 12);
    QLinearGradient gold(0, 7, 0, 22);
    gold.setColorAt(0.0, kGoldLight);
    gold.setColorAt(1.0, kGold);
    DrawText(painter,
             TextPath("《Korvath》下载器", Font(15, QFont::Bold), QPointF(28, 14.5), Align::Left),
             gold, QColor(0, 0, 0, 170));

    // Banner well (pane at 9,27, 610 x 184).
    const QRect banner(9, 27, 610, 184);
    SoftShadow(painter, QRectF(banner), 7, 3, 120, QPointF(0, 1));
    painter.fillPath(RoundedRect(QRectF(banner).adjusted(-1, -1, 1, 1), 7), QColor(0, 0, 0, 200));
    painter.fillPath(RoundedRect(QRectF(banner), 6), kPanelDeep);
    FadingLine(painter, banner.left() + 20, banner.right() - 20, banner.bottom() + 2,
               QColor(0xff, 0xff, 0xff, 22));

    // Path field (pane at 16,236, 328 x 25) and progress bar (17,290, 594 x 26).
    FieldFrame(painter, QRect(16, 236, 328, 25), 3);
    FieldFrame(painter, QRect(17, 290, 594, 26), 4);

    // Footer: a divider and a quiet hint.
    FadingLine(painter, 16, 612, 329, QColor(0, 0, 0, 120));
    FadingLine(painter, 16, 612, 330, QColor(0xff, 0xff, 0xff, 14));
    DrawText(painter, TextPath("KORVATH", Font(10, QFont::Bold), QPointF(18, 346), Align::Left),
             QColor(0x5a, 0x60, 0x67), QColor(0, 0, 0, 120));
    DrawText(painter,
             TextPath("下载可随时暂停，再次启动时从中断处继续", Font(11, QFont::Normal),
                      QPointF(610, 346), Align::Right),
             kTextMuted, QColor(0, 0, 0, 120));
    return picture;
}

QImage DialogBackground() {
    QImage picture = NewPicture(508, 164);
    QPainter painter(&picture);
    Begin(painter);
    WindowBody(painter, picture.deviceIndependentSize(), 10, 32);

    Emblem(painter, QPointF(19, 16), 12);
    DrawText(painter, TextPath("更改下载目录", Font(14, QFont::Bold), QPointF(30, 16), Align::Left),
             QColor(0xee, 0xef, 0xf0), QColor(0, 0, 0, 170));
    FadingLine(painter, 10, 498, 33, QColor(0, 0, 0, 140));
    FadingLine(painter, 10, 498, 34, QColor(0xff, 0xff, 0xff, 16));

    // Field (pane at 66,65, 328 x 25) with its caption; the browse button sits at 403,65.
    QPainterPath label = TextPath("目录：", Font(13, QFont::Bold), QPointF(0, 77.5), Align::Left);
    label.translate(58 - label.boundingRect().right(), 0);
    DrawText(painter, label, QColor(0xd0, 0xd3, 0xd7), QColor(0, 0, 0, 150));
    FieldFrame(painter, QRect(66, 65, 328, 25), 3);
    DrawText(painter,
             TextPath("客户端文件将保存在此目录中，请确保磁盘空间充足", Font(11, QFont::Normal),
                      QPointF(67, 100), Align::Left),
             kTextMuted, QColor(0, 0, 0, 120));

    // Button bar (cancel 311,116 and confirm 404,116).
    const QRectF bar(1, 110, 506, 53);
    QLinearGradient shade(0, bar.top(), 0, bar.bottom());
    shade.setColorAt(0.0, QColor(0, 0, 0, 40));
    shade.setColorAt(1.0, QColor(0, 0, 0, 70));
    painter.save();
    painter.setClipPath(RoundedRect(QRectF(1.5, 1.5, 505, 161), 9));
    painter.fillRect(bar, shade);
    painter.restore();
    FadingLine(painter, 10, 498, 110, QColor(0, 0, 0, 120));
    FadingLine(painter, 10, 498, 111, QColor(0xff, 0xff, 0xff, 12));
    return picture;
}

// ---- pane failure pictures and the bar ---------------------------------------

// The one-line page draws this behind its input, and a failed page shows it
// bare: a plain, empty field that reads right in both cases.
QImage LoadFailed() {
    QImage picture = NewPicture(328, 25);
    QPainter painter(&picture);
    Begin(painter);
    painter.fillRect(QRectF(QPointF(0, 0), picture.deviceIndependentSize()), kPanel);
    // A soft inner shadow along the top edge gives the field its depth.
    for (int row = 0; row < 3; ++row) {
        painter.fillRect(QRectF(0, row, 328, 1), QColor(0, 0, 0, 70 - row * 22));
    }
    return picture;
}

QImage LinkFailed() {
    QImage picture = NewPicture(610, 184);
    QPainter painter(&picture);
    Begin(painter);
    const QRectF rect(0, 0, 610, 184);
    const QPainterPath shape = RoundedRect(rect, 6);
    QRadialGradient base(QPointF(305, 80), 330);
    base.setColorAt(0.0, QColor(0x2a, 0x2e, 0x33));
    base.setColorAt(1.0, QColor(0x17, 0x19, 0x1c));
    painter.fillPath(shape, base);
    // Faint diagonal hatching.
    painter.save();
    painter.setClipPath(shape);
    painter.setPen(QPen(QColor(0xff, 0xff, 0xff, 7), 1));
    for (int x = -184; x < 610; x += 12) {
        painter.drawLine(QPointF(x, 184), QPointF(x + 184, 0));
    }
    painter.restore();
    painter.setPen(QPen(QColor(0xff, 0xff, 0xff, 18), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(RoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6));
    painter.setPen(Qt::NoPen);

    // A ring with an exclamation mark.
    const QPointF centre(305, 64);
    QPainterPath ring;
    ring.addEllipse(centre, 22, 22);
    QPainterPath hole;
    hole.addEllipse(centre, 19.5, 19.5);
    QPainterPath mark = ring.subtracted(hole);
    mark.addRoundedRect(QRectF(centre.x() - 1.75, centre.y() - 11, 3.5, 14), 1.75, 1.75);
    mark.addEllipse(centre + QPointF(0, 8), 2.1, 2.1);
    QLinearGradient gold(0, centre.y() - 22, 0, centre.y() + 22);
    gold.setColorAt(0.0, kGoldLight);
    gold.setColorAt(1.0, kGoldDeep);
    DrawText(painter, mark, gold, QColor(0, 0, 0, 140));

    DrawText(painter, TextPath("新闻加载失败", Font(18, QFont::Bold), QPointF(305, 112)),
             QColor(0xdc, 0xdf, 0xe3), QColor(0, 0, 0, 170));
    DrawText(painter,
             TextPath("请检查网络连接，下次启动下载器时将重新获取最新资讯", Font(12, QFont::Normal),
                      QPointF(305, 138)),
             kTextMuted, QColor(0, 0, 0, 140));
    return picture;
}

// The bar's fill, drawn from its left edge up to the percentage: gold that warms
// towards the right, a gloss and faint moving-stripe texture.
QImage ProgressFill() {
    QImage picture = NewPicture(594, 26);
    QPainter painter(&picture);
    Begin(painter);
    const QRectF rect(0, 0, 594, 26);
    const QPainterPath shape = RoundedRect(rect, 3);
    QLinearGradient along(0, 0, 594, 0);
    along.setColorAt(0.0, QColor(0xd2, 0x7f, 0x1c));
    along.setColorAt(1.0, QColor(0xf7, 0xc4, 0x52));
    painter.fillPath(shape, along);
    painter.save();
    painter.setClipPath(shape);
    QPainterPath stripes;
    for (int x = -26; x < 594 + 26; x += 14) {
        QPolygonF band;
        band << QPointF(x, 26) << QPointF(x + 7, 26) << QPointF(x + 33, 0) << QPointF(x + 26, 0);
        stripes.addPolygon(band);
        stripes.closeSubpath();
    }
    painter.fillPath(stripes, QColor(0xff, 0xff, 0xff, 22));
    QLinearGradient gloss(0, 0, 0, 26);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
    gloss.setColorAt(0.45, QColor(255, 255, 255, 20));
    gloss.setColorAt(0.5, QColor(0, 0, 0, 0));
    gloss.setColorAt(1.0, QColor(0x5a, 0x2a, 0x00, 70));
    painter.fillRect(rect, gloss);
    painter.fillRect(QRectF(0, 0, 594, 1), QColor(255, 255, 255, 110));
    painter.fillRect(QRectF(0, 25, 594, 1), QColor(0x4a, 0x24, 0x00, 90));
    painter.restore();
    return picture;
}

// ---- the program's icon ------------------------------------------------------

// The title art's gold rhombus on a rounded tile of the window's dark body,
// drawn afresh at every size (not scaled down) so that the small ones stay sharp.
QImage AppIcon(int size) {
    QImage picture = NewPicture(size, size);
    QPainter painter(&picture);
    Begin(painter);
    // The larger sizes keep a margin for the tile's shadow, as icon themes do.
    const double margin = size >= 32 ? std::round(size / 16.0) : 0;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    const double radius = std::max(2.0, std::round(tile.width() * 0.18));
    if (margin >= 2) {
        SoftShadow(painter, tile, radius, static_cast<int>(margin) - 1, 150,
                   QPointF(0, margin / 2));
    }
    const QPainterPath shape = RoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), radius);
    QLinearGradient body(0, tile.top(), 0, tile.bottom());
    body.setColorAt(0.0, kPanelTop);
    body.setColorAt(0.55, kPanel);
    body.setColorAt(1.0, kPanelDeep);
    painter.fillPath(shape, body);
    QRadialGradient glow(tile.center(), tile.width() * 0.55);
    glow.setColorAt(0.0, WithAlpha(kGold, 70));
    glow.setColorAt(1.0, WithAlpha(kGold, 0));
    painter.fillPath(shape, glow);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x0b, 0x0c, 0x0d), 1.0));
    painter.drawPath(shape);
    if (size >= 32) {
        painter.setPen(QPen(QColor(0xff, 0xff, 0xff, 20), 1.0));
        painter.drawPath(RoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1));
    }
    painter.restore();
    if (size >= 24) {
        FadingLine(painter, tile.left() + radius, tile.right() - radius, tile.top() + 1,
                   WithAlpha(kGoldLight, 110));
    }
    Emblem(painter, tile.center(), std::round(tile.width() * 0.62));
    return picture;
}

bool Save(const QImage& picture, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (!picture.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

} // namespace

// The icon's sizes: every size of the hicolor theme's fixed-size folders that
// launchers, menus and software centres ask for.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

int SaveIcons(const QDir& folder) {
    bool ok = true;
    for (const int size : kIconSizes) {
        const QByteArray name = QByteArray::number(size) + 'x' + QByteArray::number(size) + ".png";
        ok = Save(AppIcon(size), folder, QString::fromLatin1(name)) && ok;
    }
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    const bool icons = argc == 3 && std::strcmp(argv[1], "--icons") == 0;
    if (argc != 2 && !icons) {
        std::fprintf(stderr,
                     "usage: make_skin <out-folder>\n       make_skin --icons <out-folder>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const char* const out = argv[argc - 1];
    if (icons) {
        // No text in the icon, so no fonts either.
        const QDir folder(QString::fromLocal8Bit(out));
        if (!QDir().mkpath(folder.path())) {
            std::fprintf(stderr, "make_skin: cannot create %s\n", out);
            return 1;
        }
        return SaveIcons(folder);
    }
    for (const char* file : {"NotoSansCJK-Bold.ttc", "NotoSansCJK-Regular.ttc"}) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFolder) + file) < 0) {
            std::fprintf(stderr, "make_skin: cannot load %s%s (package fonts-noto-cjk)\n",
                         kFontFolder, file);
            return 1;
        }
    }
    const QDir folder(QString::fromLocal8Bit(out));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "make_skin: cannot create %s\n", out);
        return 1;
    }

    const QSize small(88, 30);
    const QSize large(144, 58);
    const std::pair<const char*, std::function<QImage()>> pictures[] = {
        {"BG_1.PNG", MainBackground},
        {"DLG_1.PNG", DialogBackground},
        {"LOADFAILED.PNG", LoadFailed},
        {"LINKFAILED.PNG", LinkFailed},
        {"PROGRESS.PNG", ProgressFill},
        {"101.PNG", CloseStrip},
        {"102.PNG", [&] { return CaptionStrip(small, kGreyStyle, "更改目录", 13, Icon::None, 5); }},
        {"103.PNG",
         [&] { return CaptionStrip(large, kGoldStyle, "开始下载", 19, Icon::Download, 9); }},
        {"104.PNG", [&] { return CaptionStrip(small, kGreyStyle, "取消", 13, Icon::None, 5); }},
        {"105.PNG", [&] { return CaptionStrip(small, kGoldStyle, "确定", 13, Icon::None, 5); }},
        {"106.PNG", [&] { return CaptionStrip(small, kGreyStyle, "浏览", 13, Icon::None, 5); }},
        {"107.PNG",
         [&] { return CaptionStrip(large, kSlateStyle, "暂停下载", 19, Icon::Pause, 9); }},
        {"108.PNG", [&] { return CaptionStrip(large, kGoldStyle, "继续下载", 19, Icon::Play, 9); }},
        {"109.PNG",
         [&] { return CaptionStrip(large, kGreenStyle, "开始安装", 19, Icon::Install, 9); }},
    };
    bool ok = true;
    for (const int scale : {1, 2}) {
        gScale = scale;
        for (const auto& [name, draw] : pictures) {
            QString file = QString::fromLatin1(name);
            if (scale != 1) {
                file.insert(file.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(scale));
            }
            ok = Save(draw(), folder, file) && ok;
        }
    }
    gScale = 1;
    return ok ? 0 : 1;
}
