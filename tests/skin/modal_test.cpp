/*
 * Runs script windows modally, one inside another's run where needed, and checks how the runs end,
 * what the owner goes through meanwhile, and how timers and panes reach a window. The fixture
 * first writes the small pictures the windows load. A test then sets a script and calls RunModal,
 * which returns only when that window's run has ended, so the lambdas store what they see in
 * locals that are checked afterwards. Pane creation is observed through panesMade, a list shared
 * by the whole file, because the panes are built by a factory and not by the test.
 */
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
        // Four 8 x 8 cells side by side, a 32 x 8 picture; button id 401 finds it by this file
        // name.
        pictures.Save("401.PNG", SolidStrip(8, 8, {Qt::red, Qt::green, Qt::blue, Qt::gray}));
    }
    CPictureFolder pictures;
};

// The pane windows the window asked for, with what it passed.
struct PaneRecord {
    std::u16string failImage, url;
    Point offset;
    // Valid only while the pane lives, so the pane test follows it only inside the script and
    // reads just the copied values after the run.
    QWidget* window = nullptr;
};
// Outlives a single test, so a test that uses it must clear it first.
std::vector<PaneRecord> panesMade;

class CTestPane : public CPane {
public:
    // The pane owns its widget. It has to go before the owner's widget does, because a Qt parent
    // deletes its remaining children itself.
    ~CTestPane() override { delete window; }
    WindowHandle CreatePane(WindowHandle owner, const std::u16string& failImage,
                            const std::u16string& url, Point offset) override {
        // Stands for a pane that cannot be made. It returns before recording, so three specs leave
        // two records.
        if (failImage == u"NONE.PNG") {
            return nullptr;
        }
        // Qt::Widget keeps this a child and not a top-level window, so the geometry below counts
        // from the owner's corner and the pane moves along with it.
        window = new CMessageWidget(nullptr, WidgetFromHandle(owner), Qt::Widget);
        window->setGeometry(offset.x, offset.y, 10, 10);
        panesMade.push_back({failImage, url, offset, window});
        return window->Handle();
    }
    WindowHandle Window() const override { return window ? window->Handle() : nullptr; }

private:
    CMessageWidget* window = nullptr;
};

} // namespace

TEST_F(ModalTest, NestedRunDisablesTheOwnerAndBringsItToFrontAfterwards) {
    CScriptWindow owner(u"M");
    owner.closeAfterScript = false;
    // These start at values the checks below reject, so a lambda that never runs fails the test.
    bool ownerEnabledDuringDialog = true;
    bool nested = false;
    int dialogCode = 0;
    bool ownerEnabledAfter = false;
    int bringToFrontRightAfter = -1;
    // Posted, so the command is handled after the script has returned and the nested run starts
    // from a message handler.
    owner.script = [](CScriptWindow& w) { PostWindowMessage(w.Window(), KWM_COMMAND, kRunDialog); };
    owner.onCommand = [&](CScriptWindow& w, uintptr_t id) {
        if (id != kRunDialog) {
            return;
        }
        CScriptWindow dialog(u"D");
        dialog.closeAfterScript = false;
        dialog.script = [&](CScriptWindow& d) {
            ownerEnabledDuringDialog = w.Widget()->isEnabled();
            // The dialog ends its run with its own code once its loop runs.
            QTimer::singleShot(0, d.Widget(), [&d, &nested] {
                nested = CMessageLoop::Current()->IsRunning();
                // The run must end with the 7 posted below, not with the 2 that a closed window
                // gives elsewhere in these tests.
                d.quitOnDestroy = false;
                d.DestroyWindow();
                PostLoopQuit(7);
            });
        };
        dialogCode = dialog.RunModal(w.Window());
        ownerEnabledAfter = w.Widget()->isEnabled();
        // Read before the owner's loop handles anything more: an activation that was sent would
        // already count 1 here, a posted one still counts 0 and reaches 1 by the end of the run.
        bringToFrontRightAfter = w.bringToFront;
        // The owner's own run goes on: it sees the posted activation, then closes.
        QTimer::singleShot(0, w.Widget(), [&w] { PostWindowMessage(w.Window(), KWM_CLOSE); });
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
    CScriptWindow owner(u"M");
    int missingStrip = 0, missingBar = 0, missingBackground = 0;
    bool ownerEnabled = false;
    int bringToFront = -1;
    owner.script = [&](CScriptWindow& w) {
        CScriptWindow strip(u"D");
        // The first strip exists and the second does not, so one missing picture among several is
        // enough to fail the run.
        strip.buttonSpecs = {{0, 0, 401, 0}, {5, 5, 499, 0}};
        missingStrip = strip.RunModal(w.Window());
        CScriptWindow bar(u"D");
        bar.progressSpecs = {{0, 0, u"NOBAR.PNG"}};
        missingBar = bar.RunModal(w.Window());
        CScriptWindow unnamed(u"NOSUCHPREFIX");
        missingBackground = unnamed.RunModal(w.Window());
        ownerEnabled = w.Widget()->isEnabled();
        EXPECT_FALSE(strip.Window());
        // Flushes the queue so that an activation posted by a failed run would be counted before
        // the value is read.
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
            if (message == KWM_TIMER) {
                ticks.push_back(wParam);
                // Equality makes the close go out once, even if a further tick were already on its
                // way.
                if (ticks.size() == 3) {
                    KillTimer(13);
                    PostWindowMessage(Window(), KWM_CLOSE);
                }
                // Ticks stop here; other messages must go on to the base class, or the close would
                // never end the run.
                return 0;
            }
            return CScriptWindow::ProcessWindowMessage(message, wParam, lParam);
        }
        std::vector<uintptr_t> ticks;
    } timed(u"M");
    timed.closeAfterScript = false;
    timed.script = [](CScriptWindow& w) { w.SetTimer(13, 1); };
    EXPECT_EQ(timed.RunModal(nullptr), 2);
    EXPECT_EQ(timed.ticks, (std::vector<uintptr_t>{13, 13, 13}));
}

TEST_F(ModalTest, PanesAreMadeInsideTheWindowAtTheirOffsetsAndMoveWithIt) {
    panesMade.clear();
    SetPaneFactory([]() -> std::unique_ptr<CPane> { return std::make_unique<CTestPane>(); });
    CScriptWindow window(u"M");
    // The middle pane fails to show that the one after it is still made. The %d in the first name
    // arrives as 1, while a name without it is passed on unchanged.
    window.paneSpecs = {{5, 6, u"FAIL%d.PNG", u"res://a"},
                        {0, 0, u"NONE.PNG", u"res://b"},
                        {30, 20, u"LOADFAILED.PNG", u"res://c"}};
    QPoint centred, firstAfterInit, firstAfterMove, lastAfterMove;
    bool insideTheWindow = false;
    window.script = [&](CScriptWindow& w) {
        centred = w.Widget()->pos();
        // A failed ASSERT leaves only this lambda, which is why the size is asserted again after
        // the run before the records are indexed.
        ASSERT_EQ(panesMade.size(), 2u);
        insideTheWindow = panesMade[0].window->parentWidget() == w.Widget() &&
                          panesMade[1].window->parentWidget() == w.Widget() &&
                          !panesMade[0].window->isWindow();
        firstAfterInit = panesMade[0].window->mapToGlobal(QPoint(0, 0));
        w.Widget()->move(200, 100);
        // Lets Qt work through what the move queued before the positions are read: 200,100 plus
        // the offsets 5,6 and 30,20 gives 205,106 and 230,120.
        QCoreApplication::processEvents();
        firstAfterMove = panesMade[0].window->mapToGlobal(QPoint(0, 0));
        lastAfterMove = panesMade[1].window->mapToGlobal(QPoint(0, 0));
    };
    EXPECT_EQ(window.RunModal(nullptr), 2);
    // The factory is not tied to the window, so it is taken back before another test makes one.
    SetPaneFactory(nullptr);
    ASSERT_EQ(panesMade.size(), 2u);
    EXPECT_TRUE(panesMade[0].failImage == u"FAIL1.PNG");
    EXPECT_TRUE(panesMade[0].url == u"res://a");
    EXPECT_TRUE(panesMade[1].failImage == u"LOADFAILED.PNG");
    EXPECT_EQ(panesMade[0].offset, (Point{5, 6}));
    EXPECT_EQ(panesMade[1].offset, (Point{30, 20}));
    EXPECT_TRUE(insideTheWindow);
    EXPECT_EQ(firstAfterInit, centred + QPoint(5, 6));
    EXPECT_EQ(firstAfterMove, QPoint(205, 106));
    EXPECT_EQ(lastAfterMove, QPoint(230, 120));
}
