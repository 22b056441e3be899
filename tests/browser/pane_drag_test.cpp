// A caption drag of a skinned window held for a second under a window manager:
// the screen, shot during the drag, shows both panes at their offsets.
#include "browser_fixture.h"
#include "ie_frame_qt.h"
#include "launcher_window.h"
#include "skin_image.h"
#include "test_http_server.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Both values match the CSS backgrounds served by the test, #0a14c8 and #c81e1e, because Bounds
// compares colours exactly.
constexpr QRgb bannerColour = 0xFF0A14C8;
constexpr QRgb fieldColour = 0xFFC81E1E;
const QPoint bannerOffset(30, 40);
const QPoint fieldOffset(40, 300);

// A skinned window (the test background, 700 x 400) with a banner-sized and a
// field-sized pane, each showing one flat colour.
class CTwoPaneWindow final : public CLauncherWindow {
public:
    // The pane list is filled here, ahead of RunModal, and takes its positions from the same
    // offsets the test later measures on the screen.
    CTwoPaneWindow(const QString& bannerUrl, const QString& fieldUrl) : CLauncherWindow(u"BG") {
        paneSpecs = {
            {bannerOffset.x(), bannerOffset.y(), u"LINKFAILED.PNG", bannerUrl.toStdU16String()},
            {fieldOffset.x(), fieldOffset.y(), u"LOADFAILED.PNG", fieldUrl.toStdU16String()}};
    }

    // Must be set before RunModal, since calling an empty std::function throws.
    std::function<void()> scenario;

protected:
    // The zero timer puts the scenario off until the event loop runs. A failed ASSERT inside the
    // scenario returns only from that lambda, so EndRun is still reached and the modal run ends.
    void OnInitWindow() override {
        QTimer::singleShot(0, [this] {
            scenario();
            EndRun(0);
        });
    }
};

// The smallest rectangle of the shot holding every pixel of colour.
std::optional<QRect> Bounds(const QImage& shot, QRgb colour) {
    // RGB32 stores each pixel as one 32-bit value, which is what lets a scan line be read as QRgb
    // below.
    const QImage pixels = shot.convertToFormat(QImage::Format_RGB32);
    std::optional<QRect> bounds;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            // The top byte is masked off, so only red, green and blue have to match.
            if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                // An empty optional means no match so far. Pixels at (3, 5) and (7, 2), for
                // example, give a rectangle at (3, 2) of 5 x 4.
                bounds = bounds ? bounds->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

class PaneDragTest : public testing::Test {
protected:
    void SetUp() override { SetPngResourceFolder(TestPictureFolder().toStdU16String()); }
    void TearDown() override { SetPngResourceFolder(std::u16string()); }
};

TEST_F(PaneDragTest, HeldCaptionDragKeepsBothPanesAtTheirOffsets) {
    CTestHttpServer server;
    ServeHtml(server, "/banner.html", "<html><body style=\"background:#0a14c8\"></body></html>");
    ServeHtml(server, "/field.html", "<html><body style=\"background:#c81e1e\"></body></html>");
    CTwoPaneWindow host(QString::fromStdString(server.Url("/banner.html")),
                        QString::fromStdString(server.Url("/field.html")));
    host.scenario = [&] {
        QWidget* window = WidgetFromHandle(host.Window());
        const QRect screen(0, 0, 1024, 768);
        // The window and its panes as the screen shows them.
        struct Placed {
            QPoint window, banner, field;
        };
        // Measures all three positions in a single shot, so they belong to the same moment of the
        // drag. The result is empty when one of the colours is nowhere on the screen.
        const auto placed = [&]() -> std::optional<Placed> {
            const QImage shot = GrabScreen(screen);
            const auto back = Bounds(shot, backgroundColour);
            const auto banner = Bounds(shot, bannerColour);
            const auto field = Bounds(shot, fieldColour);
            if (!back || !banner || !field) {
                return std::nullopt;
            }
            return Placed{back->topLeft(), banner->topLeft(), field->topLeft()};
        };
        const auto atOffsets = [&](const Placed& p) {
            return p.banner - p.window == bannerOffset && p.field - p.window == fieldOffset;
        };
        std::optional<Placed> start;
        // Polls until both pages are painted in place, and leaves the last measurement in start as
        // the base for every later comparison.
        ASSERT_TRUE(WaitUntil([&] { return (start = placed()) && atOffsets(*start); }));

        // Hold the caption (the background right of the banner) and move in steps.
        const QPoint grip = start->window + QPoint(670, 200);
        // Ten of these steps add up to (-120, 80).
        const QPoint step(-12, 8);
        ASSERT_TRUE(Xdotool(
            {"mousemove", QString::number(grip.x()), QString::number(grip.y()), "mousedown", "1"}));
        for (int i = 1; i <= 10; ++i) {
            const QPoint at = grip + i * step;
            ASSERT_TRUE(Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
            // Runs events for a while so the move can reach the window and the screen before the
            // shot.
            Pump(100);
            const std::optional<Placed> now = placed();
            ASSERT_TRUE(now) << "step " << i;
            // A misplaced pane is recorded without ending the loop, so the output shows how the
            // positions develop over the remaining steps.
            if (!atOffsets(*now) || now->window != start->window + i * step) {
                KeepShot(GrabScreen(screen), QStringLiteral("drag_step_%1").arg(i));
                ADD_FAILURE() << "step " << i << ": window at " << now->window.x() << ","
                              << now->window.y() << ", banner at " << now->banner.x() << ","
                              << now->banner.y() << ", field at " << now->field.x() << ","
                              << now->field.y();
            }
        }
        // Taken before the button is released, so the picture shows the held state.
        KeepShot(GrabScreen(window->geometry().adjusted(-20, -20, 20, 20)),
                 QStringLiteral("drag_held"));
        ASSERT_TRUE(Xdotool({"mouseup", "1"}));
        Pump(100);
        const std::optional<Placed> end = placed();
        ASSERT_TRUE(end);
        EXPECT_TRUE(atOffsets(*end));
        EXPECT_EQ(end->window, start->window + 10 * step);
    };
    EXPECT_EQ(host.RunModal(nullptr), 0);
}

} // namespace
