/*
 * Checks the picture side of the skin: turning alpha into a window region, cutting a strip into
 * its four state cells, and finding pictures by number or name. The region tests build pictures
 * from an alpha function and compare the resulting rectangles, converted to edges, with a table.
 * The lookup tests run once against a temporary folder and once against the carried pictures, so
 * the second must not have a CPictureFolder alive.
 */
#include "cell_rect.h"
#include "picture_qt.h"
#include "region.h"
#include "skin_fixture.h"
#include "skin_image.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A picture of width x height whose pixel (x, y) has alpha alphaAt(x, y).
CPicture AlphaPicture(int width, int height, const std::function<int(int, int)>& alphaAt) {
    CPicture picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only alpha varies; the colour is constant because it must not affect the region.
            picture.SetPixel(x, y, Argb(static_cast<uint32_t>(alphaAt(x, y)), 200, 100, 50));
        }
    }
    return picture;
}

// left, top, right, bottom; right and bottom exclusive.
struct Edges {
    int left, top, right, bottom;
    // Needed to compare whole vectors of edges, which also makes the order of the rectangles
    // count.
    bool operator==(const Edges&) const = default;
};

std::vector<Edges> EdgesOf(const CRegion& region) {
    std::vector<Edges> edges;
    for (const Rect& rect : region.Rects()) {
        // Position and size become exclusive edges: x 3, y 1, width 2, height 1 gives 3, 1, 5, 2.
        edges.push_back({rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
    }
    return edges;
}

struct RegionCase {
    const char* name;
    CPicture picture;
    // The area to scan, given apart from the picture's size so that it can be larger or smaller.
    int scanWidth, scanHeight;
    std::vector<Edges> expected;
};

// The runs expected when every even pixel of a single row is visible: run i covers pixel 2 * i
// alone, so 250 runs end with pixel 498 of a 500-pixel row.
std::vector<Edges> AlternatingRuns(int count) {
    std::vector<Edges> runs;
    for (int i = 0; i < count; ++i) {
        runs.push_back({2 * i, 0, 2 * i + 1, 1});
    }
    return runs;
}

} // namespace

TEST(RegionFromAlpha, Table) {
    // Any alpha above 0 counts as inside, as the values 1, 9 and 128 show. A run never joins the
    // row below, so two opaque rows give two rectangles, and a scan past the picture's edge adds
    // nothing.
    const std::vector<RegionCase> cases = {
        {"fully transparent", AlphaPicture(5, 3, [](int, int) { return 0; }), 5, 3, {}},
        {"alpha 1 inside, 0 outside",
         AlphaPicture(3, 1, [](int x, int) { return x == 1 ? 0 : 1; }),
         3,
         1,
         {{0, 0, 1, 1}, {2, 0, 3, 1}}},
        {"opaque rows span the scanned width",
         AlphaPicture(4, 2, [](int, int) { return 255; }),
         4,
         2,
         {{0, 0, 4, 1}, {0, 1, 4, 2}}},
        {"alternating pixels, one rectangle each",
         AlphaPicture(6, 1, [](int x, int) { return x % 2 ? 0 : 255; }),
         6,
         1,
         {{0, 0, 1, 1}, {2, 0, 3, 1}, {4, 0, 5, 1}}},
        {"runs in order, rows top to bottom",
         AlphaPicture(5, 2, [](int x, int y) { return (y == 0 ? x != 2 : x >= 3) ? 128 : 0; }),
         5,
         2,
         {{0, 0, 2, 1}, {3, 0, 5, 1}, {3, 1, 5, 2}}},
        {"scan larger than the picture",
         AlphaPicture(3, 2, [](int, int) { return 255; }),
         10,
         10,
         {{0, 0, 3, 1}, {0, 1, 3, 2}}},
        {"scan smaller than the picture",
         AlphaPicture(4, 2, [](int, int) { return 255; }),
         2,
         1,
         {{0, 0, 2, 1}}},
        {"more than 100 runs", AlphaPicture(500, 1, [](int x, int) { return x % 2 ? 0 : 9; }), 500,
         1, AlternatingRuns(250)},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CRegion region = RegionFromAlpha(c.picture, c.scanWidth, c.scanHeight);
        EXPECT_EQ(EdgesOf(region), c.expected);
        EXPECT_EQ(region.IsEmpty(), c.expected.empty());
    }
}

TEST(RegionFromAlpha, ContainsAndTranslate) {
    // A solid block with a one-pixel hole at 1,1: the hole must stay out of the region although
    // the bounding box covers it.
    CRegion region = RegionFromAlpha(
        AlphaPicture(4, 3, [](int x, int y) { return x == 1 && y == 1 ? 0 : 255; }), 4, 3);
    EXPECT_EQ(region.BoundingBox(), (Rect{0, 0, 4, 3}));
    EXPECT_TRUE(region.Contains({0, 0}));
    EXPECT_FALSE(region.Contains({1, 1}));
    // The width is 4, so column 3 is the last one inside.
    EXPECT_FALSE(region.Contains({4, 0}));
    // Moves the region in place, hole included: 1,1 becomes 101,51 and the old origin falls
    // outside.
    region.Translate(100, 50);
    EXPECT_TRUE(region.Contains({100, 50}));
    EXPECT_FALSE(region.Contains({101, 51}));
    EXPECT_FALSE(region.Contains({0, 0}));
    EXPECT_EQ(region.BoundingBox(), (Rect{100, 50, 4, 3}));
    EXPECT_EQ(ToQRegion(region).boundingRect(), QRect(100, 50, 4, 3));
    EXPECT_FALSE(ToQRegion(region).contains(QPoint(101, 51)));
}

TEST(CellRect, Table) {
    struct Case {
        QSize strip;
        bool vertical;
        int state;
        Rect expected;
    };
    // A cell is a quarter of the strip's length, rounded down, and starts at state times that
    // size. 71 / 4 gives 17, so state 3 starts at 51; a vertical strip of height 43 has cells of
    // 10, and state 3 starts at 30.
    const std::vector<Case> cases = {
        {{71, 17}, false, 0, {0, 0, 17, 17}},  // the close strip: 17-pixel cells
        {{71, 17}, false, 3, {51, 0, 17, 17}}, // columns 68-70 are never shown
        {{352, 30}, false, 1, {88, 0, 88, 30}}, {{576, 58}, false, 2, {288, 0, 144, 58}},
        {{20, 43}, true, 0, {0, 0, 20, 10}},    {{20, 43}, true, 3, {0, 30, 20, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CellRect(c.strip.width(), c.strip.height(), c.vertical, c.state), c.expected)
            << c.strip.width() << "x" << c.strip.height() << " state " << c.state;
    }
}

TEST(LoadPngResource, FolderLookupIgnoresCase) {
    CPictureFolder pictures;
    pictures.Save("201.PNG", SolidStrip(5, 4, {Qt::red, Qt::green, Qt::blue, Qt::black}));
    pictures.Save("MIXED_1.PNG", SolidStrip(2, 2, {Qt::red, Qt::red, Qt::red, Qt::red}));
    QFile broken(pictures.Path() + "/BROKEN.PNG");
    // Written as plain bytes because Save can only produce valid pictures.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    const auto byNumber = LoadPngResource(201);
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(QSize(byNumber->Width(), byNumber->Height()), QSize(20, 4));
    // Cells are 5 wide, so column 5 is the first green one; this catches a picture loaded with
    // shifted or swapped channels.
    EXPECT_EQ(byNumber->Pixel(5, 0), QColor(Qt::green).rgba());
    const auto byName = LoadPngResource(u"mixed_1.png");
    ASSERT_TRUE(byName);
    EXPECT_EQ(QSize(byName->Width(), byName->Height()), QSize(8, 2));
    // An absent picture gives an empty result, unlike the undecodable one below, which gives a
    // result holding a null picture. Callers have to tell the two apart.
    EXPECT_FALSE(LoadPngResource(u"MISSING.PNG"));
    EXPECT_FALSE(LoadPngResource(202));

    // Present but not decodable: a picture of size 0 that gives an empty region.
    const auto undecodable = LoadPngResource(u"broken.png");
    ASSERT_TRUE(undecodable);
    EXPECT_TRUE(undecodable->IsNull());
    EXPECT_EQ(QSize(undecodable->Width(), undecodable->Height()), QSize(0, 0));
    EXPECT_TRUE(RegionFromAlpha(*undecodable, 10, 10).IsEmpty());
}

TEST(LoadPngResource, CarriedSkinPictures) {
    const auto close = LoadPngResource(101);
    ASSERT_TRUE(close);
    EXPECT_EQ(QSize(close->Width(), close->Height()), QSize(71, 17));
    // The right edge of the close strip is left over: four cells of 17 use 68 of its 71 columns.
    EXPECT_EQ(CellRect(close->Width(), close->Height(), false, 0), (Rect{0, 0, 17, 17}));
    const auto background = LoadPngResource(u"bg_1.png");
    ASSERT_TRUE(background);
    EXPECT_EQ(QSize(background->Width(), background->Height()), QSize(628, 364));
    // Transparent rounded corners: no region there, the middle is in.
    const CRegion shape = RegionFromAlpha(*background, 628, 364);
    EXPECT_FALSE(shape.Contains({0, 0}));
    EXPECT_FALSE(shape.Contains({627, 363}));
    // The middle of 628 x 364.
    EXPECT_TRUE(shape.Contains({314, 182}));
    // A number without a carried picture must give no result, not some other picture.
    EXPECT_FALSE(LoadPngResource(110));
}
