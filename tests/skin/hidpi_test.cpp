// The skin on a screen of two device pixels per window pixel (run with
// QT_SCALE_FACTOR=2): the carried 2x pictures and text drawn at the screen's
// resolution, the window's size, outline and hit tests in window pixels.

#include "skin_fixture.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 628, kHeight = 364;

// The main window's buttons at their places, with the carried pictures.
struct Button {
    uint32_t id;
    int x, y, width, height;
};
const Button kButtons[] = {
    {101, 599, 8, 17, 17},    {102, 361, 233, 88, 30},  {103, 461, 218, 144, 58},
    {107, 461, 218, 144, 58}, {108, 461, 218, 144, 58}, {109, 461, 218, 144, 58},
};

class Window : public CScriptWindow {
public:
    Window() : CScriptWindow(u"BG") {
        for (const Button& button : kButtons) {
            buttonSpecs.push_back({button.x, button.y, button.id, 0});
        }
        progressSpecs = {{17, 290, u"PROGRESS.PNG"}};
        LabelSpec label;
        label.rect = {16, 267, 360, 293};
        label.id = 9527;
        label.font.height = 11;
        label.font.weight = 600;
        label.color = 0xFFFFFFFF;
        label.text = u"正在下载文件…… 剩余时间：12 秒";
        labelSpecs = {label};
    }
    // Only button id shows.
    void ShowOnly(uint32_t id) {
        for (const Button& button : kButtons) {
            ShowButton(button.id, button.id == id);
        }
    }
    using CLauncherWindow::LoadButtons;
    using CLauncherWindow::LoadProgressBars;
};

int Channel(uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

// The largest difference of any channel between two pixels.
int Difference(uint32_t a, uint32_t b) {
    int most = 0;
    for (const int shift : {0, 8, 16, 24}) {
        most = std::max(most, std::abs(Channel(a, shift) - Channel(b, shift)));
    }
    return most;
}

struct Smoothness {
    int uneven = 0; // 2 x 2 blocks (one window pixel) whose device pixels differ
    int edges = 0;  // of them, blocks along an edge between two very different tones
};

// Window pixels of box (window coordinates) in a frame of two device pixels
// per window pixel. A picture doubled pixel by pixel has no uneven block; an
// edge drawn at the device's resolution runs through blocks, which take
// intermediate values along it.
Smoothness Measure(const CFrame& frame, const Rect& box) {
    Smoothness result;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            const uint32_t block[4] = {frame.Pixel(2 * x, 2 * y), frame.Pixel(2 * x + 1, 2 * y),
                                       frame.Pixel(2 * x, 2 * y + 1),
                                       frame.Pixel(2 * x + 1, 2 * y + 1)};
            int spread = 0;
            for (const uint32_t a : block) {
                for (const uint32_t b : block) {
                    spread = std::max(spread, Difference(a, b));
                }
            }
            result.uneven += spread > 16 ? 1 : 0;
            // The window pixel sits on an edge between tones far apart (the text
            // and its ground), and its four device pixels are not all one of them.
            const uint32_t left = frame.Pixel(2 * x - 2, 2 * y);
            const uint32_t right = frame.Pixel(2 * x + 3, 2 * y);
            if (Difference(left, right) > 96 && spread > 16) {
                const bool between =
                    std::any_of(std::begin(block), std::end(block), [&](uint32_t p) {
                        return Difference(p, left) > 24 && Difference(p, right) > 24;
                    });
                result.edges += between ? 1 : 0;
            }
        }
    }
    return result;
}

// The 1x frame doubled pixel by pixel, as a 2x screen would show it without the 2x set.
CFrame Doubled(const CFrame& frame) {
    CFrame doubled(frame.Width() * 2, frame.Height() * 2);
    uint32_t* bits = doubled.Bits();
    for (int y = 0; y < doubled.Height(); ++y) {
        for (int x = 0; x < doubled.Width(); ++x) {
            bits[static_cast<size_t>(y) * doubled.Width() + x] = frame.Pixel(x / 2, y / 2);
        }
    }
    return doubled;
}

} // namespace

TEST(HiDpi, CaptionsAndLabelsAreDrawnAtTheDeviceResolution) {
    Window window;
    ASSERT_TRUE(window.LoadButtons());
    ASSERT_TRUE(window.LoadProgressBars());
    window.SetProgress(u"PROGRESS.PNG", 40);
    struct Case {
        const char* what;
        uint32_t button; // shown alone
        Rect box;        // where the caption or text lies, window pixels
    };
    const Case cases[] = {
        {"start caption", 103, {480, 228, 110, 34}},
        {"change-location caption", 102, {366, 236, 78, 22}},
        {"install caption", 109, {480, 228, 110, 34}},
        {"status label", 101, {16, 267, 200, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.ShowOnly(c.button);
        const CFrame frame = window.ComposeFrame(2);
        ASSERT_EQ(frame.Width(), 2 * kWidth);
        ASSERT_EQ(frame.Height(), 2 * kHeight);
        const Smoothness smooth = Measure(frame, c.box);
        EXPECT_GT(smooth.uneven, 60);
        EXPECT_GT(smooth.edges, 20);
        // The measure tells the two apart: the 1x frame doubled has no uneven block.
        const Smoothness doubled = Measure(Doubled(window.ComposeFrame(1)), c.box);
        EXPECT_EQ(doubled.uneven, 0);
        EXPECT_EQ(doubled.edges, 0);
    }
}

// Window pixels of box whose 2 x 2 block's mean is far from the 1x pixel in a channel.
int FarPixels(const CFrame& one, const CFrame& two, const Rect& box) {
    int far = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            for (const int shift : {0, 8, 16, 24}) {
                const int sum = Channel(two.Pixel(2 * x, 2 * y), shift) +
                                Channel(two.Pixel(2 * x + 1, 2 * y), shift) +
                                Channel(two.Pixel(2 * x, 2 * y + 1), shift) +
                                Channel(two.Pixel(2 * x + 1, 2 * y + 1), shift);
                if (std::abs(sum / 4 - Channel(one.Pixel(x, y), shift)) > 48) {
                    ++far;
                    break;
                }
            }
        }
    }
    return far;
}

// The 2x frame shows what the 1x frame shows: every button's look in its place
// and the bar filled as far. Compared by window pixel, each 2 x 2 block's mean
// against the 1x pixel, with room for the finer drawing of the edges.
TEST(HiDpi, TheTwoScalesShowTheSameLayout) {
    Window window;
    ASSERT_TRUE(window.LoadButtons());
    ASSERT_TRUE(window.LoadProgressBars());
    window.labelSpecs.clear();
    for (const bool disabled : {false, true}) {
        for (const Button& button : kButtons) {
            if (disabled) {
                window.DisableButton(button.id); // the fourth cell
            }
        }
        for (const int percent : {0, 37, 100}) {
            window.SetProgress(u"PROGRESS.PNG", percent);
            for (const Button& button : kButtons) {
                window.ShowOnly(button.id);
                SCOPED_TRACE(testing::Message()
                             << "button " << button.id << (disabled ? " disabled" : "") << ", "
                             << percent << " %");
                const CFrame one = window.ComposeFrame(1);
                const CFrame two = window.ComposeFrame(2);
                // A button out of place, a wrong cell or a bar filled to another
                // length differs over much of its box; edges over a few pixels.
                const Rect box{button.x, button.y, button.width, button.height};
                EXPECT_LT(FarPixels(one, two, box), box.width * box.height / 20);
                EXPECT_LT(FarPixels(one, two, {17, 290, 594, 26}), 594 * 26 / 50);
                EXPECT_LT(FarPixels(one, two, {0, 0, kWidth, kHeight}), kWidth * kHeight / 100);
            }
        }
    }
}

// The window on a 2x screen: composed from the 2x set, the size and outline in
// window pixels, and a click at each button's middle (Qt maps the device
// position back to window pixels) gives its command.
TEST(HiDpi, WindowIsComposedAt2xAndEveryButtonTakesItsClick) {
    Window window;
    std::vector<uintptr_t> clicked;
    window.script = [&](CScriptWindow& w) {
        auto& self = static_cast<Window&>(w);
        QWidget* widget = self.Widget();
        ASSERT_DOUBLE_EQ(self.PlatformWindow()->DevicePixelRatio(), 2.0);
        EXPECT_EQ(self.DeviceScale(), 2);
        EXPECT_EQ(self.PlatformWindow()->PresentedScale(), 2);
        EXPECT_EQ(self.PlatformWindow()->PresentedFrame().Width(), 2 * kWidth);
        EXPECT_EQ(widget->size(), QSize(kWidth, kHeight));
        // The outline in window pixels: the rounded corners are out, the body in.
        const QRegion mask = widget->mask();
        EXPECT_EQ(mask.boundingRect(), QRect(0, 0, kWidth, kHeight));
        EXPECT_FALSE(mask.contains(QPoint(0, 0)));
        EXPECT_FALSE(mask.contains(QPoint(kWidth - 1, kHeight - 1)));
        EXPECT_TRUE(mask.contains(QPoint(kWidth / 2, kHeight / 2)));
        EXPECT_TRUE(mask.contains(QPoint(3, 20)));
        for (const Button& button : kButtons) {
            self.ShowOnly(button.id);
            self.Render();
            const QPointF local(button.x + button.width / 2.0, button.y + button.height / 2.0);
            const QPointF global = widget->mapToGlobal(local);
            EXPECT_EQ(self.HitTestAt(static_cast<int>(local.x()), static_cast<int>(local.y())),
                      KHT_CLIENT)
                << button.id;
            for (const QEvent::Type type :
                 {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                const Qt::MouseButton pressed =
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
                QMouseEvent event(type, local, global,
                                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                                  pressed, Qt::NoModifier);
                QCoreApplication::sendEvent(widget, &event);
            }
            CScriptWindow::DeliverPosted();
        }
        clicked = self.commands;
    };
    window.RunModal(nullptr);
    std::vector<uintptr_t> expected;
    for (const Button& button : kButtons) {
        expected.push_back(button.id);
    }
    EXPECT_EQ(clicked, expected);
}

// Above 1x the pointer lands between window pixels: each device pixel belongs
// to the window pixel that holds it, so a button's last device column takes
// the click and the first one past it does not (rounding would shift both).
TEST(HiDpi, ADevicePixelHitsTheWindowPixelThatHoldsIt) {
    CPictureFolder pictures;
    QImage background(100, 100, QImage::Format_ARGB32);
    background.fill(qRgb(20, 40, 200));
    pictures.Save("H_1.PNG", background);
    pictures.Save("301.PNG", SolidStrip(20, 20, {Qt::green, Qt::yellow, Qt::blue, Qt::gray}));
    CScriptWindow window(u"H");
    window.buttonSpecs = {{40, 40, 301, 0}};
    struct Case {
        double x, y;
        bool hits;
    };
    // The button covers window pixels 40-59 in both directions.
    const Case cases[] = {
        {40.0, 50.0, true},  {59.5, 50.0, true},  {59.75, 59.5, true}, {60.0, 50.0, false},
        {39.5, 50.0, false}, {50.0, 39.5, false}, {50.0, 59.5, true},
    };
    std::vector<bool> hits;
    window.script = [&](CScriptWindow& w) {
        QWidget* widget = w.Widget();
        for (const Case& c : cases) {
            const size_t before = w.commands.size();
            const QPointF local(c.x, c.y);
            const QPointF global = widget->mapToGlobal(local);
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, local, global, Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier);
                QCoreApplication::sendEvent(widget, &event);
            }
            CScriptWindow::DeliverPosted();
            hits.push_back(w.commands.size() > before);
        }
    };
    window.RunModal(nullptr);
    ASSERT_EQ(hits.size(), std::size(cases));
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i], cases[i].hits) << cases[i].x << "," << cases[i].y;
    }
}
