#include "message_loop.h"
#include "pane_hook.h"
#include "skin_fixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr uintptr_t kRunDialog = 900;

class ModalTest : public testing::Test {
protected:
    void SetUp() override {
        QImage background(80, 40, QImage::Format_ARGB32);
        background.fill(QColor(60, 60, 60));
        pictures.Save("M_1.PNG", background);
        pictures.Save("D_1.PNG", background.copy(0, 0, 40, 20));
        pictures.Save("401.PNG", SolidStrip(8, 8, {Qt::red, Qt::green, Qt::blue, Qt::gray}));
    }
    CPictureFolder pictures;
};

// The pane windows the window asked for, with what it passed.
struct PaneRecord {
    QString failImage, url;
    QPoint createdAt;
    QWidget* window = nullptr;
};
std::vector<PaneRecord> panesMade;

class CTestPane : public CPane {
public:
    ~CTestPane() override { delete window; }
    QWidget* CreatePane(QWidget* owner, const QString& failImage, const QString& url, int x,
                        int y) override {
        if (failImage == QStringLiteral("NONE.PNG")) {
            return nullptr;
        }
        window = new QWidget(owner, Qt::Tool | Qt::FramelessWindowHint);
        window->setGeometry(x, y, 10, 10);
        panesMade.push_back({failImage, url, QPoint(x, y), window});
        return window;
    }
    QWidget* Window() const override { return window; }

private:
    QWidget* window = nullptr;
};

} // namespace

TEST_F(ModalTest, NestedRunDisablesTheOwnerAndBringsItToFrontAfterwards) {
    CScriptWindow owner(QStringLiteral("M"));
    owner.closeAfterScript = false;
    bool ownerEnabledDuringDialog = true;
    bool nested = false;
    int dialogCode = 0;
    bool ownerEnabledAfter = false;
    int bringToFrontRightAfter = -1;
    owner.script = [](CScriptWindow& w) { PostWindowMessage(w.Window(), WM_COMMAND, kRunDialog); };
    owner.onCommand = [&](CScriptWindow& w, uintptr_t id) {
        if (id != kRunDialog) {
            return;
        }
        CScriptWindow dialog(QStringLiteral("D"));
        dialog.closeAfterScript = false;
        dialog.script = [&](CScriptWindow& d) {
            ownerEnabledDuringDialog = w.Window()->isEnabled();
            // The dialog ends its run with its own code once its loop runs.
            QTimer::singleShot(0, d.Window(), [&d, &nested] {
                nested = CMessageLoop::Current()->IsRunning();
                d.quitOnDestroy = false;
                d.DestroyWindow();
                PostQuitMessage(7);
            });
        };
        dialogCode = dialog.RunModal(w.Window());
        ownerEnabledAfter = w.Window()->isEnabled();
        bringToFrontRightAfter = w.bringToFront;
        // The owner's own run goes on: it sees the posted activation, then closes.
        QTimer::singleShot(0, w.Window(), [&w] { PostWindowMessage(w.Window(), WM_CLOSE); });
    };
    EXPECT_EQ(owner.RunModal(nullptr), 2);
    EXPECT_FALSE(ownerEnabledDuringDialog);
    EXPECT_TRUE(nested);
    EXPECT_EQ(dialogCode, 7);
    EXPECT_TRUE(ownerEnabledAfter);
    EXPECT_EQ(bringToFrontRightAfter, 0); // posted, not sent
    EXPECT_EQ(owner.bringToFront, 1);
}

TEST_F(ModalTest, MissingPictureFailsBeforeAnyWindow) {
    CScriptWindow owner(QStringLiteral("M"));
    int missingStrip = 0, missingBar = 0, missingBackground = 0;
    bool ownerEnabled = false;
    int bringToFront = -1;
    owner.script = [&](CScriptWindow& w) {
        CScriptWindow strip(QStringLiteral("D"));
        strip.buttonSpecs = {{0, 0, 401, 0}, {5, 5, 499, 0}};
        missingStrip = strip.RunModal(w.Window());
        CScriptWindow bar(QStringLiteral("D"));
        bar.progressSpecs = {{0, 0, QStringLiteral("NOBAR.PNG")}};
        missingBar = bar.RunModal(w.Window());
        CScriptWindow unnamed(QStringLiteral("NOSUCHPREFIX"));
        missingBackground = unnamed.RunModal(w.Window());
        ownerEnabled = w.Window()->isEnabled();
        EXPECT_FALSE(strip.Window());
        CScriptWindow::DeliverPosted();
        bringToFront = w.bringToFront;
    };
    EXPECT_EQ(owner.RunModal(nullptr), 2);
    EXPECT_EQ(missingStrip, 2);
    EXPECT_EQ(missingBar, 2);
    EXPECT_EQ(missingBackground, 2);
    EXPECT_TRUE(ownerEnabled);
    EXPECT_EQ(bringToFront, 0);
}

TEST_F(ModalTest, TimerArrivesAsWindowTimerWithItsId) {
    struct Timed : CScriptWindow {
        using CScriptWindow::CScriptWindow;
        intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) override {
            if (message == WM_TIMER) {
                ticks.push_back(wParam);
                if (ticks.size() == 3) {
                    KillTimer(13);
                    PostWindowMessage(Window(), WM_CLOSE);
                }
                return 0;
            }
            return CScriptWindow::ProcessWindowMessage(message, wParam, lParam);
        }
        std::vector<uintptr_t> ticks;
    } timed(QStringLiteral("M"));
    timed.closeAfterScript = false;
    timed.script = [](CScriptWindow& w) { w.SetTimer(13, 1); };
    EXPECT_EQ(timed.RunModal(nullptr), 2);
    EXPECT_EQ(timed.ticks, (std::vector<uintptr_t>{13, 13, 13}));
}

TEST_F(ModalTest, PanesFollowTheWindowAtTheirOffsets) {
    panesMade.clear();
    SetPaneFactory([]() -> std::unique_ptr<CPane> { return std::make_unique<CTestPane>(); });
    CScriptWindow window(QStringLiteral("M"));
    window.paneSpecs = {{5, 6, QStringLiteral("FAIL%d.PNG"), QStringLiteral("res://a")},
                        {0, 0, QStringLiteral("NONE.PNG"), QStringLiteral("res://b")},
                        {30, 20, QStringLiteral("LOADFAILED.PNG"), QStringLiteral("res://c")}};
    QPoint centred, firstAfterInit, firstAfterMove, lastAfterMove;
    window.script = [&](CScriptWindow& w) {
        centred = w.Window()->pos();
        ASSERT_EQ(panesMade.size(), 2u);
        firstAfterInit = panesMade[0].window->pos();
        w.Window()->move(200, 100);
        QCoreApplication::processEvents();
        SendWindowMessage(w.Window(), WM_MOVE, 0, MakePointParam(200, 100));
        firstAfterMove = panesMade[0].window->pos();
        lastAfterMove = panesMade[1].window->pos();
    };
    EXPECT_EQ(window.RunModal(nullptr), 2);
    SetPaneFactory(nullptr);
    ASSERT_EQ(panesMade.size(), 2u);
    EXPECT_EQ(panesMade[0].failImage, QStringLiteral("FAIL1.PNG"));
    EXPECT_EQ(panesMade[0].url, QStringLiteral("res://a"));
    EXPECT_EQ(panesMade[1].failImage, QStringLiteral("LOADFAILED.PNG"));
    EXPECT_EQ(firstAfterInit, centred + QPoint(5, 6));
    EXPECT_EQ(firstAfterMove, QPoint(205, 106));
    EXPECT_EQ(lastAfterMove, QPoint(230, 120));
}
