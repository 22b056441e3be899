/*
 * Drives a real skinned window with mouse messages and checks button states, capture, posted
 * commands and hit testing. The fixture saves small pictures whose transparent pixels shape the
 * hit regions, and Run() opens a new modal window on them for each script. A script sends its
 * input, delivers the posted messages and copies what it wants to check into variables outside,
 * since the window is gone when Run() returns. The expectations on those copies follow after the
 * run.
 */
#include "skin_fixture.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kFirst = 201;  // at 10,10; the Normal cell's top-left pixel is transparent
constexpr uint32_t kSecond = 202; // on top of the first
constexpr uint32_t kClear = 203;  // at 50,10; its Normal cell is fully transparent

class ButtonTest : public testing::Test {
protected:
    void SetUp() override {
        // Opaque grey except for a 2 x 2 transparent corner, which the hit test later uses to
        // check the window's shape.
        QImage background(100, 60, QImage::Format_ARGB32);
        background.fill(QColor(90, 90, 90));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                background.setPixel(x, y, qRgba(0, 0, 0, 0));
            }
        }
        pictures.Save("T_1.PNG", background);
        // The Normal cell is the first of the strip, so clearing pixel (0, 0) makes a hole at
        // window point (10, 10), where the button has its corner.
        QImage first = SolidStrip(10, 10, {Qt::red, Qt::green, Qt::blue, Qt::gray});
        first.setPixel(0, 0, qRgba(0, 0, 0, 0));
        pictures.Save("201.PNG", first);
        pictures.Save("202.PNG", SolidStrip(10, 10, {Qt::cyan, Qt::magenta, Qt::yellow, Qt::gray}));
        // Only the Normal cell is transparent and the other three are opaque, so a hit on this
        // button would mean that the region was taken from another cell.
        pictures.Save("203.PNG",
                      SolidStrip(10, 10, {Qt::transparent, Qt::green, Qt::blue, Qt::gray}));
        // Four cells of 5 x 5 make a bar 20 pixels wide. Placed at (10, 40) it covers x 10 to 29
        // and y 40 to 44.
        pictures.Save("BAR.PNG", SolidStrip(5, 5, {Qt::red, Qt::red, Qt::red, Qt::red}));
    }

    static void Fill(CLauncherWindow& window) {
        // The ids match the picture names saved in SetUp(), and the order here fixes the indices
        // the tests use with Buttons(): 0 is kFirst, 1 is kSecond, 2 is kClear.
        window.buttonSpecs = {{10, 10, kFirst, 0}, {10, 10, kSecond, 0}, {50, 10, kClear, 0}};
        window.progressSpecs = {{10, 40, u"BAR.PNG"}};
        LabelSpec label;
        label.rect = {60, 40, 90, 50};
        label.id = 1;
        label.text = u"label";
        window.labelSpecs = {label};
    }

    // Runs script in a window of these controls; the run's quit code.
    int Run(const std::function<void(CScriptWindow&)>& script) {
        // A new window for each call, so no hover, press or hidden button carries over from one
        // script to the next.
        CScriptWindow window(u"T");
        Fill(window);
        window.script = script;
        const int code = window.RunModal(nullptr);
        // Copied out before the window is destroyed. Each run replaces the commands of the run
        // before.
        commands = window.commands;
        return code;
    }

    CPictureFolder pictures;
    std::vector<uintptr_t> commands;
};

// Move, Down, Up and NcMove are pointer input at a point. Hide and Disable act on kFirst, and
// LoseCapture on the whole window, so these three ignore the coordinates.
enum class Step { Move, Down, Up, LoseCapture, Hide, Disable, NcMove };
struct Action {
    Step step;
    int x = 0;
    int y = 0;
};

// Serves as x and as y: the first button covers 10 to 19 both ways, so (15, 15) is inside it. x =
// 30 falls between that button and the one starting at 50.
constexpr int kIn = 15;  // inside the first button
constexpr int kOut = 30; // background, outside every control

// The script's actions, then what must hold after the last of them: the first button's state, the
// window's pressed index (-1 for none), whether it has the capture, and how many commands were
// posted.
struct LifeCycleCase {
    const char* name;
    std::vector<Action> actions;
    ButtonState state;
    int pressedIndex;
    bool captured;
    size_t commands;
};

void Perform(CScriptWindow& window, const Action& action) {
    switch (action.step) {
    case Step::Move:
        window.Send(KWM_MOUSEMOVE, action.x, action.y);
        break;
    case Step::NcMove: {
        // This message carries screen coordinates, unlike the client ones, so the point is
        // converted first.
        const QPoint screen = window.Widget()->mapToGlobal(QPoint(action.x, action.y));
        window.Send(KWM_NCMOUSEMOVE, screen.x(), screen.y());
        break;
    }
    case Step::Down:
        window.Send(KWM_LBUTTONDOWN, action.x, action.y);
        break;
    case Step::Up:
        window.Send(KWM_LBUTTONUP, action.x, action.y);
        break;
    case Step::LoseCapture: {
        // The platform takes the capture away, here by deactivating the window.
        QEvent deactivate(QEvent::WindowDeactivate);
        // sendEvent() returns only after the event was handled, so the next action already meets a
        // window without the capture.
        QCoreApplication::sendEvent(window.Widget(), &deactivate);
        break;
    }
    case Step::Hide:
        window.ShowButton(kFirst, false);
        break;
    case Step::Disable:
        window.DisableButton(kFirst);
        break;
    }
}

} // namespace

TEST_F(ButtonTest, LifeCycleThroughTheHandler) {
    using S = Step;
    // In every case the capture is held exactly while pressedIndex is 0. Dragging out shows Hover
    // and keeps both, and a release outside ends both without a command. Only the two cases that
    // press and then release inside the button post one. Hiding or disabling the pressed button
    // ends the press too, so the release that follows clicks nothing.
    const std::vector<LifeCycleCase> cases = {
        {"pointer enters", {{S::Move, kIn, kIn}}, ButtonState::Hover, -1, false, 0},
        {"pointer leaves",
         {{S::Move, kIn, kIn}, {S::Move, kOut, kIn}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"leaves over the caption",
         {{S::Move, kIn, kIn}, {S::NcMove, kOut, kIn}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"press inside",
         {{S::Move, kIn, kIn}, {S::Down, kIn, kIn}},
         ButtonState::Pressed,
         0,
         true,
         0},
        {"press without hover", {{S::Down, kIn, kIn}}, ButtonState::Pressed, 0, true, 0},
        {"drag out keeps the capture",
         {{S::Down, kIn, kIn}, {S::Move, kOut, kIn}},
         ButtonState::Hover,
         0,
         true,
         0},
        {"drag back",
         {{S::Down, kIn, kIn}, {S::Move, kOut, kIn}, {S::Move, kIn, kIn}},
         ButtonState::Pressed,
         0,
         true,
         0},
        {"release inside",
         {{S::Down, kIn, kIn}, {S::Up, kIn, kIn}},
         ButtonState::Hover,
         -1,
         false,
         1},
        {"out, back, release inside",
         {{S::Down, kIn, kIn}, {S::Move, kOut, kIn}, {S::Move, kIn, kIn}, {S::Up, kIn, kIn}},
         ButtonState::Hover,
         -1,
         false,
         1},
        {"release outside",
         {{S::Down, kIn, kIn}, {S::Move, kOut, kIn}, {S::Up, kOut, kIn}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"release outside without a move",
         {{S::Down, kIn, kIn}, {S::Up, kOut, kIn}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"capture lost",
         {{S::Down, kIn, kIn}, {S::LoseCapture}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"release after the capture was lost",
         {{S::Down, kIn, kIn}, {S::LoseCapture}, {S::Up, kIn, kIn}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"disabled ignores the pointer",
         {{S::Disable}, {S::Move, kIn, kIn}, {S::Down, kIn, kIn}, {S::Up, kIn, kIn}},
         ButtonState::Disabled,
         -1,
         false,
         0},
        {"disabling the pressed button",
         {{S::Down, kIn, kIn}, {S::Disable}, {S::Up, kIn, kIn}},
         ButtonState::Disabled,
         -1,
         false,
         0},
        {"hidden ignores the pointer",
         {{S::Hide}, {S::Move, kIn, kIn}, {S::Down, kIn, kIn}, {S::Up, kIn, kIn}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"hiding the pressed button",
         {{S::Down, kIn, kIn}, {S::Hide}, {S::Up, kIn, kIn}},
         ButtonState::Normal,
         -1,
         false,
         0},
        {"transparent pixel of the cell",
         {{S::Move, 10, 10}, {S::Down, 10, 10}},
         ButtonState::Normal,
         -1,
         false,
         0},
    };
    for (const LifeCycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonState state{};
        // No case expects -2, so a script that never ran cannot pass.
        int pressed = -2;
        bool captured = true;
        const int code = Run([&](CScriptWindow& window) {
            // The second button lies exactly over the first. Hidden, it cannot take part, and the
            // transparent pixel at (10, 10) has no opaque one on top of it.
            window.ShowButton(kSecond, false);
            for (const Action& action : c.actions) {
                Perform(window, action);
            }
            // Commands are posted, not sent, so they must be delivered before the script ends to
            // be counted.
            CScriptWindow::DeliverPosted();
            state = window.Buttons()[0].state;
            pressed = window.pressedIndex;
            captured = window.HasCapture();
        });
        EXPECT_EQ(code, 2);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(pressed, c.pressedIndex);
        EXPECT_EQ(captured, c.captured);
        EXPECT_EQ(commands.size(), c.commands);
        if (c.commands) {
            EXPECT_EQ(commands[0], kFirst);
        }
    }
}

TEST_F(ButtonTest, FirstOfTwoVisibleButtonsTakesThePress) {
    std::vector<ButtonState> hovered, pressed;
    Run([&](CScriptWindow& window) {
        window.Send(KWM_MOUSEMOVE, kIn, kIn);
        // Both buttons cover (15, 15), and hovering marks both. The press goes to the first in the
        // table alone: the second stays at Hover, and the release gives one command, kFirst.
        hovered = {window.Buttons()[0].state, window.Buttons()[1].state};
        window.Send(KWM_LBUTTONDOWN, kIn, kIn);
        pressed = {window.Buttons()[0].state, window.Buttons()[1].state};
        window.Send(KWM_LBUTTONUP, kIn, kIn);
        CScriptWindow::DeliverPosted();
    });
    EXPECT_EQ(hovered, (std::vector{ButtonState::Hover, ButtonState::Hover}));
    EXPECT_EQ(pressed, (std::vector{ButtonState::Pressed, ButtonState::Hover}));
    EXPECT_EQ(commands, std::vector<uintptr_t>{kFirst});
}

TEST_F(ButtonTest, FullyTransparentNormalCellIsNeverHit) {
    ButtonState state{};
    Run([&](CScriptWindow& window) {
        // The middle of the button's box, which covers x 50 to 59 and y 10 to 19. A full click
        // there must leave no trace.
        window.Send(KWM_MOUSEMOVE, 55, 15);
        window.Send(KWM_LBUTTONDOWN, 55, 15);
        window.Send(KWM_LBUTTONUP, 55, 15);
        CScriptWindow::DeliverPosted();
        state = window.Buttons()[2].state;
    });
    EXPECT_EQ(state, ButtonState::Normal);
    EXPECT_TRUE(commands.empty());
}

// Real Qt input through the window: a double click gives one command.
TEST_F(ButtonTest, DoubleClickGivesOneCommand) {
    Run([&](CScriptWindow& window) {
        window.ShowButton(kSecond, false);
        QWidget* widget = window.Widget();
        const QPointF local(kIn, kIn);
        const QPointF global = widget->mapToGlobal(local);
        // The last argument is the set of buttons held after the event, so a release passes
        // NoButton although the left button caused it.
        auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(widget, &event);
        };
        // The order Qt uses for a double click: the second press arrives as MouseButtonDblClick.
        // Both releases are inside the button, yet a single command is expected.
        send(QEvent::MouseMove, Qt::NoButton);
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        CScriptWindow::DeliverPosted();
    });
    EXPECT_EQ(commands, std::vector<uintptr_t>{kFirst});
}

TEST_F(ButtonTest, HitTest) {
    struct Case {
        const char* name;
        int x, y;
        intptr_t expected;
    };
    const std::vector<Case> cases = {
        {"visible button", kIn, kIn, KHT_CLIENT},
        {"transparent pixel of a button", 10, 10, KHT_CAPTION},
        {"button with a transparent Normal cell", 55, 15, KHT_CAPTION},
        {"progress bar, empty", 12, 42, KHT_CLIENT},
        {"progress bar's last pixel", 29, 44, KHT_CLIENT},
        {"just past the progress bar", 30, 44, KHT_CAPTION},
        {"label", 70, 45, KHT_CAPTION},
        {"background", kOut, 30, KHT_CAPTION},
    };
    std::vector<intptr_t> answers, hiddenAnswers;
    intptr_t disabledAnswer = 0;
    // Both start as the opposite of what is expected below, so they fail if the script does not
    // set them.
    bool cornerTakesInput = true, middleTakesInput = false;
    Run([&](CScriptWindow& window) {
        // The second button is opaque at (10, 10). Left visible, it would turn the case of the
        // transparent pixel into a client hit.
        window.ShowButton(kSecond, false);
        for (const Case& c : cases) {
            answers.push_back(window.HitTestAt(c.x, c.y));
        }
        // Disabling comes before hiding to show the difference: a disabled button still covers its
        // place and answers client, while a hidden one lets the caption through.
        window.DisableButton(kFirst);
        disabledAnswer = window.HitTestAt(kIn, kIn);
        window.ShowButton(kFirst, false);
        hiddenAnswers.push_back(window.HitTestAt(kIn, kIn));
        // Pixels with alpha 0 are outside the window's shape.
        cornerTakesInput = window.Widget()->mask().contains(QPoint(1, 1));
        // The transparent corner is 2 x 2, so (1, 1) is its last pixel on the diagonal and (2, 2)
        // the first opaque one.
        middleTakesInput = window.Widget()->mask().contains(QPoint(2, 2));
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers.at(i), cases[i].expected) << cases[i].name;
    }
    EXPECT_EQ(disabledAnswer, KHT_CLIENT);
    EXPECT_EQ(hiddenAnswers, std::vector<intptr_t>{KHT_CAPTION});
    EXPECT_FALSE(cornerTakesInput);
    EXPECT_TRUE(middleTakesInput);
}
