/*
 * Drags a skinned window with the mouse and checks that its web pane moves along, both by widget
 * geometry and by pixels on the screen. The window runs its own modal loop, and the test body is a
 * scenario started from inside that loop, which ends the run when it returns. The window also
 * records its load messages, which tell the scenario when the pane is ready to be measured.
 */
#include "browser_fixture.h"
#include "ie_frame_qt.h"
#include "launcher_window.h"
#include "message_loop.h"
#include "test_http_server.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr QRgb bannerColour = 0xFF0A14C8;

// A skinned window with one banner pane at (30, 40), its panes made by the
// factory that the browser set-up installed.
class CPaneHostWindow final : public CLauncherWindow {
public:
    explicit CPaneHostWindow(const QString& url) : CLauncherWindow(u"BG") {
        paneSpecs = {{30, 40, u"LINKFAILED.PNG", url.toStdU16String()}};
    }

    // Notes load messages and still passes them on, so the base class handles them as usual.
    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == WM_PANE_LOADED) {
            loaded.push_back({message, wParam, lParam});
        }
        return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
    }

    std::function<void()> scenario;
    std::vector<RecordedMessage> loaded;

protected:
    // Starting the scenario directly here would block the set-up, since it waits for events
    // itself.
    void OnInitWindow() override {
        QTimer::singleShot(0, [this] {
            scenario();
            EndRun(0);
        });
    }
};

TEST(PaneMoveTest, DraggingTheWindowKeepsThePaneAtItsOffset) {
    CTestHttpServer server;
    ServeHtml(server, "/zelk/downloader/v1/banner.html",
              "<html><body style=\"margin:0;background:#0a14c8\"></body></html>");
    CPaneHostWindow host(QString::fromStdString(server.Url("/zelk/downloader/v1/banner.html")));
    host.scenario = [&] {
        ASSERT_TRUE(WaitUntil([&] { return host.loaded.size() == 1; }));
        CPane* pane = host.PaneAt(0);
        // Confirms that the installed factory made a web pane and not some other kind of CPane.
        ASSERT_NE(dynamic_cast<CIEFrame*>(pane), nullptr);
        EXPECT_EQ(host.loaded[0].wParam, reinterpret_cast<uintptr_t>(pane));
        EXPECT_EQ(host.loaded[0].lParam, 0);
        QWidget* window = WidgetFromHandle(host.Window());
        QWidget* paneWindow = WidgetFromHandle(pane->Window());
        ASSERT_TRUE(window && paneWindow);
        EXPECT_TRUE(paneWindow->isVisible());
        EXPECT_EQ(ScreenRect(paneWindow).topLeft(), window->pos() + QPoint(30, 40));
        ASSERT_TRUE(WaitUntil([&] {
            return NearColour(GrabScreen(ScreenRect(paneWindow)).pixel(305, 92), bannerColour);
        }));
        KeepShot(GrabScreen(window->geometry().adjusted(-20, -20, 20, 20)),
                 QStringLiteral("skinned_window_pane"));

        // Drag by the background, well away from the pane.
        const QPoint start = window->pos();
        // The banner covers x 30 to 639 and y 40 to 223 of the window, so (660, 300) lies outside
        // it in both directions.
        const QPoint grip = start + QPoint(660, 300);
        ASSERT_TRUE(Xdotool(
            {"mousemove", QString::number(grip.x()), QString::number(grip.y()), "mousedown", "1"}));
        Pump(50);
        // Four steps of (-30, 20) bring the pointer to (-120, 80) from the grip, the shift
        // expected of the window below.
        for (int step = 1; step <= 4; ++step) {
            ASSERT_TRUE(Xdotool({"mousemove", QString::number(grip.x() - 30 * step),
                                 QString::number(grip.y() + 20 * step)}));
            Pump(30);
        }
        ASSERT_TRUE(Xdotool({"mouseup", "1"}));
        // Polled, because the last move may reach the window only after the button is released.
        ASSERT_TRUE(WaitUntil([&] { return window->pos() == start + QPoint(-120, 80); }))
            << "window at " << window->pos().x() << "," << window->pos().y();
        const QPoint paneAt = ScreenRect(paneWindow).topLeft();
        EXPECT_EQ(paneAt, window->pos() + QPoint(30, 40))
            << "pane at " << paneAt.x() << "," << paneAt.y();
        // And on the screen, not only in the widget's idea of its place.
        EXPECT_TRUE(WaitUntil([&] {
            return NearColour(GrabScreen(ScreenRect(paneWindow)).pixel(305, 92), bannerColour);
        }));
    };
    EXPECT_EQ(host.RunModal(nullptr), 0);
    // The native window must be gone by the time RunModal returns.
    EXPECT_EQ(host.Window(), nullptr);
}

} // namespace
