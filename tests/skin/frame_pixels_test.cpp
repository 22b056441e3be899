// The plain frame and its composition against Qt's own drawing of the same
// content, which the windows used before; equal within a rounding level.
#include "frame.h"
#include "frame_composer.h"
#include "geometry.h"
#include "picture_qt.h"
#include "region.h"
#include "skin_image.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Largest difference of one channel between two premultiplied frames of one size.
int MaxChannelDifference(const CFrame& frame, const QImage& reference) {
    // Both sides must hold premultiplied 32-bit words before their bytes can be compared, so the
    // reference is converted whatever format it came in.
    const QImage expected = reference.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(frame.Width(), expected.width());
    EXPECT_EQ(frame.Height(), expected.height());
    int worst = 0;
    // The size checks above record a mismatch but do not stop the function, so the loops stay
    // within the overlap and never read past the end of a scan line.
    for (int y = 0; y < std::min(frame.Height(), expected.height()); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < std::min(frame.Width(), expected.width()); ++x) {
            const uint32_t a = frame.Pixel(x, y);
            const uint32_t b = line[x];
            // Shifts 0, 8, 16 and 24 pick blue, green, red and alpha in turn. The result is the
            // worst single channel, not a sum: 0x80808080 against 0x80818180 gives 1.
            for (int shift = 0; shift < 32; shift += 8) {
                worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                                 static_cast<int>((b >> shift) & 0xFF)));
            }
        }
    }
    return worst;
}

// Every alpha against every colour level of a picture, in steps.
CPicture Gradient(int width, int height) {
    CPicture picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Alpha runs along x and colour along y. At width 30, column 10 gives 10 * 255 / 29 =
            // 87, and the last column gives exactly 255. The max keeps a side of one pixel from
            // dividing by zero.
            const auto a = static_cast<uint32_t>(x * 255 / std::max(1, width - 1));
            const auto c = static_cast<uint32_t>(y * 255 / std::max(1, height - 1));
            // The three colour values move differently, so swapped channels would show up: c = 100
            // gives 100, 155 and 700 & 0xFF = 188.
            picture.SetPixel(x, y, Argb(a, c, 255 - c, (c * 7) & 0xFF));
        }
    }
    return picture;
}

} // namespace

TEST(Premultiply, Table) {
    struct Row {
        uint32_t straight, premultiplied;
    };
    // Each expected channel is value * alpha / 255 to the nearest integer, and alpha itself is
    // kept. In the fourth row 20 * 128 / 255 = 10.04 becomes 0x0A.
    const Row rows[] = {
        {0xFF102030, 0xFF102030}, // opaque stays
        {0x00FFFFFF, 0x00000000}, // transparent loses its colour
        {0x80FF0000, 0x80800000}, // 255 * 128 / 255
        {0x80142864, 0x800A1432}, // 20, 40, 100 halved, rounded
        {0x01FFFFFF, 0x01010101},
        {0xFE7F7F7F, 0xFE7F7F7F}, // 127 * 254 / 255 = 126.502: rounded, not cut down
    };
    for (const Row& row : rows) {
        // The hex manipulator stays in force for the message, so a failing row prints its input as
        // the table writes it.
        EXPECT_EQ(Premultiply(row.straight), row.premultiplied) << std::hex << row.straight;
    }
}

TEST(FrameDrawPicture, BlendsLikeThePainter) {
    // The ground has partial alpha too, so the second draw blends onto empty, half-covered and
    // opaque pixels alike, not only onto a solid background.
    const CPicture back = Gradient(64, 40);
    const CPicture front = Gradient(30, 30);
    struct Case {
        const char* name;
        Point at;
        Rect source;
    };
    // The drawing point belongs to the top left corner of the source rectangle as given, even
    // where that corner lies outside the picture. The cases clip at the source, at the frame's
    // edges, or leave nothing to draw.
    const Case cases[] = {
        {"inside", {5, 4}, {0, 0, 30, 30}},
        {"part of the source", {10, 10}, {7, 3, 12, 20}},
        {"past the right and bottom edges", {50, 30}, {0, 0, 30, 30}},
        {"from above the left edge", {-8, -5}, {0, 0, 30, 30}},
        {"source larger than the picture", {0, 0}, {-4, -4, 60, 60}},
        {"nothing left", {70, 0}, {0, 0, 30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrame frame(64, 40);
        frame.DrawPicture({0, 0}, back, {0, 0, 64, 40});
        frame.DrawPicture(c.at, front, c.source);

        QImage reference(64, 40, QImage::Format_ARGB32_Premultiplied);
        // A QImage made from a size and a format has undefined contents, so it must be cleared
        // before anything is blended onto it.
        reference.fill(Qt::transparent);
        QPainter painter(&reference);
        painter.drawImage(QPoint(0, 0), ToQImage(back));
        // Qt draws a source rectangle clipped to the picture at the point
        // where the clipped part begins.
        const QRect source =
            QRect(c.source.x, c.source.y, c.source.width, c.source.height) & QRect(0, 0, 30, 30);
        // The point moves by as much as the clipping cut off. Source {-4, -4, 60, 60} at (0, 0) is
        // clipped to (0, 0, 30, 30) and drawn at 0 + 0 - (-4) = 4 in both directions.
        painter.drawImage(
            QPoint(c.at.x + source.x() - c.source.x, c.at.y + source.y() - c.source.y),
            ToQImage(front), source);
        painter.end();
        EXPECT_LE(MaxChannelDifference(frame, reference), 1);
    }
}

TEST(FrameDrawPicture, OpaqueAndTransparentPixelsAreExact) {
    CFrame frame(4, 1);
    CPicture picture(4, 1);
    picture.SetPixel(0, 0, 0xFF336699);
    picture.SetPixel(1, 0, 0x00FFFFFF);
    // Half-transparent white over an empty frame leaves the premultiplied source itself: 255 * 128
    // / 255 = 128, which is 0x80 in all four channels.
    picture.SetPixel(2, 0, 0x80FFFFFF);
    frame.DrawPicture({0, 0}, picture, {0, 0, 4, 1});
    EXPECT_EQ(frame.Pixel(0, 0), 0xFF336699u);
    EXPECT_EQ(frame.Pixel(1, 0), 0u);
    EXPECT_EQ(frame.Pixel(2, 0), 0x80808080u);
    // The second draw goes onto the result of the first. An opaque source pixel must replace what
    // was there without a trace, so 0xFF336699 becomes exactly 0xFF000000.
    CPicture cover(4, 1, 0xFF000000);
    cover.SetPixel(1, 0, 0x00000000);
    frame.DrawPicture({0, 0}, cover, {0, 0, 4, 1});
    EXPECT_EQ(frame.Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(frame.Pixel(1, 0), 0u) << "a transparent pixel leaves what lies below";
    // Column 4 is one past the last, and reading it must give zero.
    EXPECT_EQ(frame.Pixel(4, 0), 0u) << "outside the frame";
}

TEST(FrameSerial, ChangesWithThePixelsAndStaysWithACopy) {
    CFrame frame(2, 2);
    // The serial stands for the content without comparing pixels: a copy shares it, and drawing
    // into the frame replaces it. The idle pass tests in frame_test.cpp rely on this to tell
    // whether a new frame was presented.
    const uint64_t made = frame.Serial();
    const CFrame copy = frame;
    EXPECT_EQ(copy.Serial(), made);
    frame.DrawPicture({0, 0}, CPicture(1, 1, 0xFFFFFFFF), {0, 0, 1, 1});
    EXPECT_NE(frame.Serial(), made);
    // Two frames made separately differ in serial even when size and pixels agree, so different
    // serials do not prove different pixels.
    EXPECT_NE(CFrame(2, 2).Serial(), made);
    CPicture picture(1, 1);
    const uint64_t before = picture.Serial();
    // The value 1 has zero alpha, yet setting it must still count as a change of the picture.
    picture.SetPixel(0, 0, 1);
    EXPECT_NE(picture.Serial(), before);
}

// The main window's content with every control drawn, as the windows used
// to compose it with Qt's painter: background, the button cells, the bars'
// filled share, the labels.
TEST(ComposeFrame, MatchesThePainterOnTheCarriedSkin) {
    std::unique_ptr<CPicture> background = LoadPngResource(u"BG_1.PNG");
    ASSERT_TRUE(background);
    const std::vector<ButtonSpec> specs = {
        {599, 8, 101, 0}, {361, 233, 102, 0}, {461, 218, 103, 0}};
    // Items and specs are matched by index: the item at i is drawn at the position given by the
    // spec at i, so both vectors must keep the same order and length.
    std::vector<ButtonItem> buttons;
    for (const ButtonSpec& spec : specs) {
        ButtonItem item;
        item.image = LoadPngResource(static_cast<int>(spec.id));
        ASSERT_TRUE(item.image);
        buttons.push_back(std::move(item));
    }
    // The first button keeps its default state, so the three buttons together read three different
    // cells of their strips.
    buttons[1].state = ButtonState::Hover;
    buttons[2].state = ButtonState::Pressed;
    const std::vector<ProgressSpec> barSpecs = {{17, 290, u"PROGRESS.PNG"}};
    std::vector<ProgressItem> bars(1);
    bars[0].image = LoadPngResource(u"PROGRESS.PNG");
    ASSERT_TRUE(bars[0].image);
    bars[0].percent = 37;
    LabelSpec label;
    // The rectangle is given by its edges, not by a size: x from 16 up to 360 and y from 267 up to
    // 293, the same ranges the ink count below walks through.
    label.rect = {16, 267, 360, 293};
    label.font.height = 11;
    label.font.weight = 600;
    label.color = 0xFFFFFFFF;
    label.text = u"正在下载文件……1.50 GB/4.05 GB, 2.31 MB/秒";
    const std::vector<LabelSpec> labels = {label};

    FrameContent content;
    // The content holds only pointers to the locals above, so these must stay alive and in place
    // until ComposeFrame has returned.
    content.background = background.get();
    content.buttonSpecs = &specs;
    content.buttons = &buttons;
    content.progressSpecs = &barSpecs;
    content.progressBars = &bars;
    content.labels = &labels;
    const CFrame frame = ComposeFrame(content);

    QImage reference(background->Width(), background->Height(),
                     QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        // The inner block ends the painter's life, so painting on the reference is finished before
        // its bytes are copied out below.
        QPainter painter(&reference);
        painter.drawImage(QPoint(0, 0), ToQImage(*background));
        for (size_t i = 0; i < specs.size(); ++i) {
            const CPicture& strip = *buttons[i].image;
            // A strip holds four cells of equal width side by side, and the numeric value of the
            // state is the index of the cell.
            const int cell = strip.Width() / 4;
            painter.drawImage(
                QPoint(specs[i].x, specs[i].y), ToQImage(strip),
                QRect(static_cast<int>(buttons[i].state) * cell, 0, cell, strip.Height()));
        }
        const CPicture& bar = *bars[0].image;
        // Integer division rounds the filled share down: a bar 594 wide at 37 percent would show
        // 21978 / 100 = 219 columns.
        painter.drawImage(QPoint(17, 290), ToQImage(bar),
                          QRect(0, 0, 37 * bar.Width() / 100, bar.Height()));
    }
    // The text is drawn by the same backend either way, over its own ground.
    CFrame textOnReference(reference.width(), reference.height());
    // One block copy works because rows of 32-bit pixels have no padding in a QImage, so both
    // buffers hold width * height * 4 bytes in the same order.
    std::memcpy(textOnReference.Bits(), reference.constBits(),
                static_cast<size_t>(reference.sizeInBytes()));
    DrawLabelText(textOnReference, label);

    // The ground may already be one level off, and blending the text on it rounds once more.
    EXPECT_LE(MaxChannelDifference(frame, ToQImage(textOnReference)), 2);
    // And the text is there: white ink inside the label's box.
    int ink = 0;
    // Both sides use the same text drawing, so the comparison would also pass if neither drew a
    // glyph. Only fully covered pixels are pure white; the blended edges of the glyphs are not
    // counted.
    for (int y = 267; y < 293; ++y) {
        for (int x = 16; x < 360; ++x) {
            ink += frame.Pixel(x, y) == 0xFFFFFFFFu;
        }
    }
    EXPECT_GT(ink, 50);
}

TEST(Geometry, RectContainsAndUnites) {
    // The box covers columns 10 to 12 and rows 20 and 21.
    const Rect box{10, 20, 3, 2};
    EXPECT_TRUE(box.Contains({10, 20}));
    EXPECT_TRUE(box.Contains({12, 21}));
    EXPECT_FALSE(box.Contains({13, 21})) << "right edge exclusive";
    EXPECT_FALSE(box.Contains({12, 22})) << "bottom edge exclusive";
    EXPECT_FALSE(box.Contains({9, 20}));
    // A rectangle without width contains nothing, not even its own corner.
    EXPECT_FALSE((Rect{0, 0, 0, 5}).Contains({0, 0}));
    EXPECT_EQ(box.United({0, 0, 1, 1}), (Rect{0, 0, 13, 22}));
    // An empty rectangle is neutral in a union. Were it taken as a point at the origin, the box
    // would grow to {0, 0, 13, 22}.
    EXPECT_EQ(box.United({}), box);
    EXPECT_EQ((Rect{}).United(box), box);
    // The union spans x from -5 to 13, a width of 18, and y from 20 to 32, a height of 12.
    EXPECT_EQ(box.United({-5, 30, 2, 2}), (Rect{-5, 20, 18, 12}));
}

// The outline of a frame of two device pixels per window pixel, in window
// pixels: a window pixel is in where any of its four device pixels has alpha.
TEST(RegionFromAlpha, TwoDevicePixelsPerWindowPixel) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::pair<int, int>> opaque; // device pixels with alpha
        std::vector<Rect> rects;                 // window pixels, row by row
    };
    // A device pixel belongs to the window pixel at half its coordinates, rounded down: (2, 3)
    // falls in (1, 1). Device columns 1, 2 and 5 give window columns 0, 1 and 2, hence one
    // rectangle three wide. A size of 5 makes three window pixels, the last one only half backed.
    const std::vector<Case> cases = {
        {"nothing", 4, 4, {}, {}},
        {"one device pixel in each corner block",
         4,
         4,
         {{1, 1}, {2, 3}},
         {{0, 0, 1, 1}, {1, 1, 1, 1}}},
        {"a run across blocks joins", 8, 2, {{1, 0}, {2, 1}, {5, 0}}, {{0, 0, 3, 1}}},
        {"odd size: the last row and column are half blocks",
         5,
         5,
         {{4, 4}, {0, 4}},
         {{0, 2, 1, 1}, {2, 2, 1, 1}}},
        {"gap of one window pixel", 6, 2, {{0, 0}, {5, 1}}, {{0, 0, 1, 1}, {2, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFrame frame(c.width, c.height);
        // Rows follow each other without a gap, so pixel (x, y) is word y * width + x.
        uint32_t* bits = frame.Bits();
        for (const auto& [x, y] : c.opaque) {
            bits[y * c.width + x] = 0x01000000; // the faintest alpha counts
        }
        // Colour without alpha does not.
        bits[0 + (c.height - 1) * c.width] |= 0x00FFFFFF;
        EXPECT_EQ(RegionFromAlpha(frame, 2).Rects(), c.rects);
        // A scale of 1 is the same as giving none: the outline is then in the frame's own pixels.
        EXPECT_EQ(RegionFromAlpha(frame, 1), RegionFromAlpha(frame));
    }
}
