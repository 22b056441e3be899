/*
 * Composes frames of a scripted window from a few flat-coloured pictures and reads single pixels
 * to see which layer owns them. The fixture saves the pictures before each test. The tests that
 * compose directly load buttons and bars first, then change the window's state and call
 * ComposeFrame. The last two run the window modally and follow a change through the message loop,
 * where an idle pass puts the frame on the screen; there the serial of the presented frame tells
 * whether a new one arrived.
 */
#include "frame_composer.h"
#include "message_loop.h"
#include "skin_fixture.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// All four are opaque, so their premultiplied and straight values agree and can be compared
// directly with a frame's pixels.
const QRgb kBackground = qRgb(20, 40, 200);
const QRgb kBar = qRgb(250, 0, 0);
const QRgb kNormal = qRgb(0, 250, 0);
const QRgb kHover = qRgb(250, 250, 0);

constexpr int kBarX = 17, kBarY = 290;

// Background 628 x 364 with transparent 3 x 3 corners and one half-transparent pixel.
class FrameTest : public testing::Test {
protected:
    void SetUp() override {
        QImage background(628, 364, QImage::Format_ARGB32);
        background.fill(kBackground);
        // The corners start at 628 - 3 = 625 and 364 - 3 = 361, so each block of nine pixels ends
        // exactly at the picture's edge.
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(625, 0), QPoint(0, 361), QPoint(625, 361)}) {
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 3; ++x) {
                    background.setPixel(corner + QPoint(x, y), qRgba(0, 0, 0, 0));
                }
            }
        }
        // Written with straight alpha; the frame holds it premultiplied, which the test of the
        // corners checks.
        background.setPixel(3, 0, qRgba(20, 40, 200, 128));
        pictures.Save("F_1.PNG", background);
        QImage bar(594, 26, QImage::Format_ARGB32);
        // The width of 594 does not divide evenly by 100, so the rounding of the filled share
        // becomes visible.
        bar.fill(kBar);
        pictures.Save("PROGRESS.PNG", bar);
        // One cell of 20 x 20 for each button state, the normal one first. The file name carries
        // the id used in buttonSpecs.
        pictures.Save("301.PNG", SolidStrip(20, 20, {kNormal, kHover, Qt::blue, Qt::gray}));
    }

    // The specs are set in the constructor, so a test can still replace them before it calls the
    // loaders. The using declarations make those loaders callable from the tests.
    struct Window : public CScriptWindow {
        Window() : CScriptWindow(u"F") {
            progressSpecs = {{kBarX, kBarY, u"PROGRESS.PNG"}};
            buttonSpecs = {{100, 100, 301, 0}};
        }
        using CLauncherWindow::LoadButtons;
        using CLauncherWindow::LoadProgressBars;
    };

    static LabelSpec Label(EdgeRect rect, const std::u16string& text, uint32_t colour) {
        LabelSpec label;
        label.rect = rect;
        // SetLabelText finds the label by this id, so the steps further down must use the same
        // number.
        label.id = 9527;
        label.font.height = 11;
        label.font.weight = 600;
        label.color = colour;
        label.text = text;
        return label;
    }

    // Columns of row y from x0 on that hold colour, counted up to the first other one.
    static int RunOf(const CFrame& frame, int x0, int y, QRgb colour) {
        // Gives 0 when the first pixel already differs, and stops at the frame's right edge.
        int x = x0;
        while (x < frame.Width() && frame.Pixel(x, y) == colour) {
            ++x;
        }
        return x - x0;
    }

    // Rows and columns inside box where the frame differs from plain background.
    static QRect Ink(const CFrame& frame, const QRect& box) {
        // Starts as a null rectangle, which a union ignores, so the result is the tight bounds of
        // the differing pixels and stays empty if there are none. The bottom and right of a QRect
        // are inclusive, hence the <= in the loops.
        QRect ink;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                if (frame.Pixel(x, y) != kBackground) {
                    ink = ink.united(QRect(x, y, 1, 1));
                }
            }
        }
        return ink;
    }

    CPictureFolder pictures;
};

} // namespace

TEST_F(FrameTest, ProgressFillIsRoundedDown) {
    Window window;
    ASSERT_TRUE(window.LoadButtons());
    ASSERT_TRUE(window.LoadProgressBars());
    struct Case {
        int percent;
        int columns;
    };
    // Of 594 columns, 37 percent is 219.78, 1 percent is 5.94 and 99 percent is 588.06; the
    // fraction is dropped each time.
    for (const Case c : {Case{37, 219}, Case{0, 0}, Case{1, 5}, Case{99, 588}, Case{100, 594}}) {
        window.SetProgress(u"PROGRESS.PNG", c.percent);
        const CFrame frame = window.ComposeFrame();
        EXPECT_EQ(RunOf(frame, kBarX, kBarY + 10, kBar), c.columns) << c.percent << " %";
        // The column right after the fill must show the background. Even at 100 percent that is
        // column 17 + 594 = 611, still inside the frame.
        EXPECT_EQ(frame.Pixel(kBarX + c.columns, kBarY + 10), kBackground) << c.percent << " %";
    }
    // The name is matched exactly.
    window.SetProgress(u"progress.png", 50);
    // The bar keeps the 100 from the last case, because the lower-case name matches no bar.
    EXPECT_EQ(window.ProgressBars()[0].percent, 100);
    // Percentages outside 0 to 100 are clamped, so the fill is never negative or wider than the
    // bar.
    EXPECT_EQ(ProgressFillWidth(-5, 594), 0);
    EXPECT_EQ(ProgressFillWidth(250, 594), 594);
}

TEST_F(FrameTest, ButtonsShowTheirStateCellAndHiddenOnesTheBackground) {
    Window window;
    ASSERT_TRUE(window.LoadButtons());
    ASSERT_TRUE(window.LoadProgressBars());
    EXPECT_EQ(window.ComposeFrame().Pixel(110, 110), kNormal);
    // The strip is 80 wide, but only the 20 columns of the current cell may be drawn.
    EXPECT_EQ(RunOf(window.ComposeFrame(), 100, 110, kNormal), 20);
    window.ShowButton(301, false);
    EXPECT_EQ(window.ComposeFrame().Pixel(110, 110), kBackground);
    window.ShowButton(301, true);
    EXPECT_EQ(window.ComposeFrame().Pixel(110, 110), kNormal);
}

TEST_F(FrameTest, TransparentCornersStayTransparent) {
    Window window;
    ASSERT_TRUE(window.LoadButtons());
    ASSERT_TRUE(window.LoadProgressBars());
    const CFrame frame = window.ComposeFrame();
    EXPECT_EQ(frame.Width(), 628);
    EXPECT_EQ(frame.Height(), 364);
    for (const QPoint p :
         {QPoint(0, 0), QPoint(2, 2), QPoint(627, 0), QPoint(0, 363), QPoint(627, 363)}) {
        // With premultiplied pixels, full transparency means that the whole word is zero, not just
        // its alpha.
        EXPECT_EQ(frame.Pixel(p.x(), p.y()), 0u) << p.x() << "," << p.y();
    }
    // Premultiplied: each colour channel times 128 / 255, rounded.
    EXPECT_EQ(frame.Pixel(3, 0), qRgba(10, 20, 100, 128));
    // The pixel diagonally next to the corner block is opaque again.
    EXPECT_EQ(qAlpha(frame.Pixel(3, 3)), 255);
}

TEST_F(FrameTest, LongLabelEndsInAnEllipsisOnOneLine) {
    Window window;
    ASSERT_TRUE(window.LoadButtons());
    ASSERT_TRUE(window.LoadProgressBars());
    const EdgeRect box{16, 267, 110, 293};
    // The same box as a QRect, which takes a width and a height where EdgeRect takes the right and
    // bottom edges.
    const QRect boxRect(16, 267, 110 - 16, 293 - 267);
    // The margin of 10 lets the search find ink that leaves the box; searching only the box could
    // not show a failure to clip.
    const QRect around = boxRect.adjusted(-10, -10, 10, 10);
    const std::u16string longText = u"正在下载文件正在下载文件正在下载文件正在下载文件";

    // The short text fits, so its ink serves as the measure for the height of one line and for the
    // left start.
    window.labelSpecs = {Label(box, u"正在下载", 0xFFFFFFFF)};
    const QRect shortInk = Ink(window.ComposeFrame(), around);
    window.labelSpecs = {Label(box, longText, 0xFFFFFFFF)};
    const CFrame frame = window.ComposeFrame();
    const QRect longInk = Ink(frame, around);

    ASSERT_FALSE(shortInk.isEmpty());
    ASSERT_FALSE(longInk.isEmpty());
    // Clipped to the box, one line high, centred vertically in it.
    EXPECT_TRUE(boxRect.contains(longInk))
        << longInk.x() << "," << longInk.y() << " " << longInk.width() << "x" << longInk.height();
    EXPECT_LE(longInk.height(), shortInk.height() + 1);
    EXPECT_LE(std::abs(longInk.center().y() - boxRect.center().y()), 2);
    EXPECT_EQ(longInk.left(), shortInk.left());
    // The last glyph is the ellipsis: low dots on the centre line, unlike the
    // full-height Chinese glyphs before it.
    const QRect tail = Ink(frame, QRect(longInk.right() - 6, around.top(), 7, around.height()));
    EXPECT_LE(tail.height(), 3);
    // The box is 94 wide, so the ink must span at least 80: the text is cut near the right edge
    // and not much earlier.
    EXPECT_GE(longInk.width(), boxRect.width() - 14);
}

TEST_F(FrameTest, DrawingOrderBackgroundButtonsBarsLabels) {
    Window window;
    // The specs must be replaced before LoadButtons runs. The button covers rows 285 to 304 and
    // the bar starts at row 290, so row 288 shows the button and row 302 shows the bar over it.
    window.buttonSpecs = {{kBarX, kBarY - 5, 301, 0}}; // the bar covers the button's lower part
    ASSERT_TRUE(window.LoadButtons());
    ASSERT_TRUE(window.LoadProgressBars());
    window.SetProgress(u"PROGRESS.PNG", 100);
    const QRgb labelColour = qRgb(0, 255, 255);
    const int labelX = kBarX + 30; // clear of the button
    window.labelSpecs = {Label({labelX, kBarY, labelX + 60, kBarY + 26}, u"下载下载", labelColour)};
    const CFrame frame = window.ComposeFrame();
    EXPECT_EQ(frame.Pixel(kBarX + 5, kBarY - 2), kNormal); // button over background
    EXPECT_EQ(frame.Pixel(kBarX + 5, kBarY + 12), kBar) << "bar over button";
    // Counts only pixels of exactly the label's colour; glyph edges blended with the bar do not
    // match.
    int labelPixels = 0;
    for (int y = kBarY; y < kBarY + 26; ++y) {
        for (int x = labelX; x < labelX + 60; ++x) {
            labelPixels += frame.Pixel(x, y) == labelColour;
        }
    }
    EXPECT_GT(labelPixels, 10) << "label over bar";
}

// Changes reach the screen only on an idle pass, which the null message arms.
TEST_F(FrameTest, RenderPresentsOnTheIdlePass) {
    Window window;
    // The script runs inside RunModal, while the window and its message loop exist. A failed
    // ASSERT leaves only the lambda, not the test.
    window.script = [](CScriptWindow& w) {
        CSkinWindow* widget = w.PlatformWindow();
        ASSERT_TRUE(widget);
        CMessageLoop* loop = CMessageLoop::Current();
        ASSERT_TRUE(loop);
        EXPECT_EQ(widget->PresentedFrame().Width(), 628);
        EXPECT_EQ(widget->PresentedFrame().Height(), 364);
        EXPECT_EQ(w.Widget()->size(), QSize(628, 364));
        const uint64_t before = widget->PresentedFrame().Serial();
        // Uses up any pass armed while the window opened, so that the check of IdleArmed below
        // speaks only of the change made here.
        loop->RunIdlePass(); // whatever was armed so far
        w.SetProgress(u"PROGRESS.PNG", 37);
        EXPECT_EQ(widget->PresentedFrame().Serial(), before);
        EXPECT_FALSE(loop->IdleArmed());
        CScriptWindow::DeliverPosted(); // the null message
        EXPECT_TRUE(loop->IdleArmed());
        // The window takes part in an idle pass only as a registered handler, so it is added
        // before the pass and removed after it.
        loop->AddIdleHandler(&w);
        loop->RunIdlePass();
        loop->RemoveIdleHandler(&w);
        EXPECT_EQ(RunOf(widget->PresentedFrame(), kBarX, kBarY + 10, kBar), 219);
    };
    EXPECT_EQ(window.RunModal(nullptr), 2);
}

// An idle pass composes and presents a frame only when something in it changed.
TEST_F(FrameTest, RenderPresentsOnlyAChangedFrame) {
    Window window;
    window.labelSpecs = {Label({16, 267, 360, 293}, u"正在下载", 0xFFFFFFFF)};
    window.script = [](CScriptWindow& w) {
        CSkinWindow* widget = w.PlatformWindow();
        ASSERT_TRUE(widget);
        CMessageLoop* loop = CMessageLoop::Current();
        ASSERT_TRUE(loop);
        const std::u16string bar = u"PROGRESS.PNG";
        struct Step {
            const char* what;
            std::function<void()> change;
            bool presents;
        };
        // The steps share one window and run in order, so each expectation depends on the state
        // left by the step before: hiding the button twice presents once. The label's colour is
        // written straight into the spec without a setter, so the pass itself must notice the
        // difference. Both mouse positions lie on the button, which spans 100 to 119 in each
        // direction.
        const Step steps[] = {
            {"nothing", [] {}, false},
            {"the same percent", [&] { w.SetProgress(bar, 0); }, false},
            {"a new percent", [&] { w.SetProgress(bar, 37); }, true},
            {"the same text", [&] { w.SetLabelText(9527, u"正在下载"); }, false},
            {"a new text", [&] { w.SetLabelText(9527, u"下载完成。"); }, true},
            {"a button hidden", [&] { w.ShowButton(301, false); }, true},
            {"hidden again", [&] { w.ShowButton(301, false); }, false},
            {"shown", [&] { w.ShowButton(301, true); }, true},
            {"hover", [&] { w.Send(KWM_MOUSEMOVE, 110, 110); }, true},
            {"hover within", [&] { w.Send(KWM_MOUSEMOVE, 111, 112); }, false},
            {"a label's colour", [&] { w.labelSpecs[0].color = 0xFF00FF00; }, true},
            {"a timer tick", [&] { SendWindowMessage(w.Window(), KWM_TIMER, 13); }, false},
        };
        loop->AddIdleHandler(&w);
        for (const Step& step : steps) {
            const uint64_t before = widget->PresentedFrame().Serial();
            step.change();
            CScriptWindow::DeliverPosted();
            // Arming by hand gives each step a pass, so an unchanged serial means that nothing
            // differed, not that no pass ran.
            loop->ArmIdlePass();
            loop->RunIdlePass();
            EXPECT_EQ(widget->PresentedFrame().Serial() != before, step.presents) << step.what;
        }
        loop->RemoveIdleHandler(&w);
        // The 37 percent set early on must survive the frames presented after it.
        EXPECT_EQ(RunOf(widget->PresentedFrame(), kBarX, kBarY + 10, kBar), 219);
    };
    EXPECT_EQ(window.RunModal(nullptr), 2);
}
