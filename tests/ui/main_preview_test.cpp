/*
 * Checks the preview window in two ways: the layout tables it holds as soon as it is constructed,
 * and one complete modal run from initialisation to closing. The first test only reads the tables
 * of a window that is never run. The second runs a subclass that records what it sees while the
 * window initialises and queues a close, so the modal call returns without a user. The setup
 * function at the end supplies the environment value that the first test expects back as the
 * second pane's address.
 */
#include "gui_test_setup.h"
#include "main_layout.h"
#include "main_preview.h"
#include "main_window_handle.h"
#include "window_message_qt.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each override records and also calls the base class, so the behaviour under test stays that of
// CMainPreview. Results are kept as members because the test reads them after the window has gone.
class CCheckedPreview : public CMainPreview {
public:
    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == KWM_COMMAND) {
            // Recorded before the base class handles it, so the command is in the list even when
            // handling it ends the window.
            commands.push_back(wParam);
        }
        return CMainPreview::ProcessWindowMessage(message, wParam, lParam);
    }

    std::vector<uintptr_t> commands;
    WindowHandle handleAtInit = nullptr;
    WindowHandle windowAtInit = nullptr;
    std::vector<bool> hiddenAtInit;
    bool shownByBringToFront = false;

protected:
    // The close is queued with a zero delay, so it runs from the event loop after this function
    // returns, not in the middle of initialisation. With the widget as its context, the timer does
    // nothing if the widget is destroyed first.
    void OnInitWindow() override {
        CMainPreview::OnInitWindow();
        handleAtInit = MainWindowHandle();
        windowAtInit = Window();
        for (const ButtonItem& button : Buttons()) {
            hiddenAtInit.push_back(button.hidden != 0);
        }
        QWidget* window = WidgetFromHandle(Window());
        // Hidden first, so that being visible afterwards can only come from the message. The
        // result is read straight after the send, which relies on the message being handled before
        // the send returns.
        window->hide();
        SendWindowMessage(Window(), WM_BRING_TO_FRONT);
        shownByBringToFront = window->isVisible();
        // The system's close command (a close event) behaves like the close button.
        QTimer::singleShot(0, window, [window] { window->close(); });
    }
};

} // namespace

TEST(MainLayout, Tables) {
    CMainPreview window;
    struct Button {
        int x, y;
        uint32_t id;
    };
    // The last four buttons share one position, so showing two of them together would stack them.
    const std::vector<Button> buttons = {{599, 8, 101},   {361, 233, 102}, {461, 218, 103},
                                         {461, 218, 107}, {461, 218, 108}, {461, 218, 109}};
    // A wrong count stops the test here, before the loop could index past the end of the table.
    ASSERT_EQ(window.buttonSpecs.size(), buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(window.buttonSpecs[i].x, buttons[i].x) << i;
        EXPECT_EQ(window.buttonSpecs[i].y, buttons[i].y) << i;
        EXPECT_EQ(window.buttonSpecs[i].id, buttons[i].id) << i;
        EXPECT_EQ(window.buttonSpecs[i].verticalStrip, 0) << i;
    }
    ASSERT_EQ(window.paneSpecs.size(), 2u);
    EXPECT_EQ(QPoint(window.paneSpecs[0].x, window.paneSpecs[0].y), QPoint(16, 236));
    EXPECT_EQ(QString::fromStdU16String(window.paneSpecs[0].failImage),
              QStringLiteral("LOADFAILED.PNG"));
    // The address contains the path of the running program, so it is built at run time and needs
    // the application object to exist.
    EXPECT_EQ(QString::fromStdU16String(window.paneSpecs[0].url),
              QStringLiteral("res://") + QCoreApplication::applicationFilePath() +
                  QStringLiteral("/single_line_text.html"));
    EXPECT_EQ(QPoint(window.paneSpecs[1].x, window.paneSpecs[1].y), QPoint(9, 27));
    EXPECT_EQ(QString::fromStdU16String(window.paneSpecs[1].failImage),
              QStringLiteral("LINKFAILED.PNG"));
    // Must stay equal to the value set in GuiTestProgramSetup.
    EXPECT_EQ(QString::fromStdU16String(window.paneSpecs[1].url),
              QStringLiteral("http://127.0.0.1:9/banner-for-test.html"));
    ASSERT_EQ(window.progressSpecs.size(), 1u);
    EXPECT_EQ(QPoint(window.progressSpecs[0].x, window.progressSpecs[0].y), QPoint(17, 290));
    EXPECT_EQ(QString::fromStdU16String(window.progressSpecs[0].resourceName),
              QStringLiteral("PROGRESS.PNG"));
    ASSERT_EQ(window.labelSpecs.size(), 2u);
    const LabelSpec& status = window.labelSpecs[0];
    const LabelSpec& percent = window.labelSpecs[1];
    EXPECT_EQ(status.id, 9527u);
    EXPECT_EQ(percent.id, 9528u);
    EXPECT_EQ(std::vector<int>(
                  {status.rect.left, status.rect.top, status.rect.right, status.rect.bottom}),
              std::vector<int>({16, 267, 360, 293}));
    EXPECT_EQ(std::vector<int>(
                  {percent.rect.left, percent.rect.top, percent.rect.right, percent.rect.bottom}),
              std::vector<int>({325, 267, 600, 293}));
    for (const LabelSpec& label : window.labelSpecs) {
        EXPECT_EQ(label.font.height, 11);
        EXPECT_EQ(label.font.weight, 600);
        EXPECT_EQ(label.font.charSet, 134);
        EXPECT_TRUE(label.font.faceName.empty());
        EXPECT_EQ(label.color, 0xFFFFFFFFu);
        EXPECT_TRUE(label.text.empty());
    }
    ASSERT_TRUE(window.Background());
    EXPECT_EQ(QSize(window.Background()->Width(), window.Background()->Height()), QSize(628, 364));
}

TEST(MainPreview, ShowsTheStartButtonAndClosesWith101) {
    CCheckedPreview window;
    // Blocks until the queued close is handled. The close must arrive as command 101 exactly once,
    // and the same number is the modal result.
    EXPECT_EQ(window.RunModal(nullptr), 101);
    EXPECT_EQ(window.commands, std::vector<uintptr_t>{101});
    EXPECT_TRUE(window.handleAtInit);
    EXPECT_EQ(window.handleAtInit, window.windowAtInit);
    EXPECT_EQ(window.hiddenAtInit, (std::vector<bool>{false, false, false, true, true, true}));
    EXPECT_TRUE(window.shownByBringToFront);
    EXPECT_FALSE(MainWindowHandle());
    EXPECT_FALSE(window.Window());
}

GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.environment = {{"KORVATH_BANNER_URL", "http://127.0.0.1:9/banner-for-test.html"}};
    // Qt by default quits the application when its last window closes, and a test here closes its
    // only window on purpose.
    setup.quitOnLastWindowClosed = false;
    return setup;
}
