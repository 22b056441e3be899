/*
 * Checks how pointer moves, presses and releases change a table of buttons, with no window
 * involved. The fixture owns the button table and the pressed index, and CButtonLogic works on
 * both in place, so tests set them directly and read results from them. A press sets the index, a
 * release inside the button reports the click and clears it, and a release outside leaves it set
 * until CancelPress(). The last test is separate: it asks HitTestControls() which points belong to
 * a control and which act as the caption.
 */
#include "button_logic.h"

#include "window_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

Point At(int x, int y) {
    return Point{x, y};
}

// A button whose hit region is the box at (x, y) of size w x h.
ButtonItem BoxButton(int x, int y, int w, int h, ButtonState state = ButtonState::Normal) {
    ButtonItem button;
    for (int row = 0; row < h; ++row) {
        // One rect per pixel row. A 10 x 10 box at (0, 0) covers 0 to 9 both ways, so (9, 9) hits
        // it and (10, 5) misses.
        button.hitRegion.Append(Rect{x, y + row, w, 1});
    }
    button.state = state;
    return button;
}

// Two buttons side by side and a third over the first (as the action buttons lie).
class ButtonLogic : public ::testing::Test {
protected:
    // Runs after logic was built on the empty table, which works because logic sees the vector
    // itself and not a copy of its contents.
    void SetUp() override {
        buttons.push_back(BoxButton(0, 0, 10, 10));
        buttons.push_back(BoxButton(20, 0, 10, 10));
        buttons.push_back(BoxButton(0, 0, 10, 10));
        buttons[2].hidden = 1;
    }

    // Returns all the states at once, so a comparison also catches a change to a button that
    // should have been left alone.
    std::vector<ButtonState> States() const {
        std::vector<ButtonState> states;
        for (const ButtonItem& button : buttons) {
            states.push_back(button.state);
        }
        return states;
    }

    std::vector<ButtonItem> buttons;
    int pressedIndex = -1;
    // Declared last because members are initialised in order of declaration: the table and the
    // index must exist before logic is bound to them.
    CButtonLogic logic{buttons, pressedIndex};
};

using S = ButtonState;

TEST_F(ButtonLogic, SetButtonStateTellsAChange) {
    EXPECT_FALSE(CButtonLogic::SetButtonState(buttons[0], S::Normal));
    EXPECT_TRUE(CButtonLogic::SetButtonState(buttons[0], S::Disabled));
    EXPECT_EQ(buttons[0].state, S::Disabled);
    EXPECT_FALSE(CButtonLogic::SetButtonState(buttons[0], S::Disabled));
}

TEST_F(ButtonLogic, HoverFollowsThePointerOverVisibleButtons) {
    struct Row {
        Point p;
        bool changed;
        std::vector<ButtonState> states;
    } rows[] = {
        {At(50, 50), false, {S::Normal, S::Normal, S::Normal}},
        {At(5, 5), true, {S::Hover, S::Normal, S::Normal}}, // the hidden one stays
        {At(9, 9), false, {S::Hover, S::Normal, S::Normal}},
        {At(10, 5), true, {S::Normal, S::Normal, S::Normal}}, // right edge is outside
        {At(25, 5), true, {S::Normal, S::Hover, S::Normal}},
        {At(5, 5), true, {S::Hover, S::Normal, S::Normal}},
        {At(-1, -1), true, {S::Normal, S::Normal, S::Normal}},
    };
    // The rows build on one another: changed is relative to the row before. (9, 9) reports no
    // change because the first button was already hovered at (5, 5).
    for (const Row& row : rows) {
        EXPECT_EQ(logic.TrackHover(row.p), row.changed) << row.p.x << "," << row.p.y;
        EXPECT_EQ(States(), row.states) << row.p.x << "," << row.p.y;
    }
}

TEST_F(ButtonLogic, DisabledButtonKeepsItsLookAndTakesNoPress) {
    buttons[0].state = S::Disabled;
    EXPECT_FALSE(logic.TrackHover(At(5, 5)));
    // A refused press leaves pressedIndex at -1, so no later release can turn into a click.
    EXPECT_FALSE(logic.Press(At(5, 5)));
    EXPECT_EQ(pressedIndex, -1);
    EXPECT_EQ(States(), (std::vector<ButtonState>{S::Disabled, S::Normal, S::Normal}));
}

TEST_F(ButtonLogic, PressGoesToTheFirstVisibleButtonUnderThePointer) {
    // Shown again, the third one lies below the first in the table's order.
    buttons[2].hidden = 0;
    EXPECT_TRUE(logic.Press(At(5, 5)));
    EXPECT_EQ(pressedIndex, 0);
    EXPECT_EQ(States(), (std::vector<ButtonState>{S::Pressed, S::Normal, S::Normal}));
}

TEST_F(ButtonLogic, HiddenButtonIsPassedOver) {
    buttons[0].hidden = 1;
    buttons[2].hidden = 0;
    EXPECT_TRUE(logic.Press(At(5, 5)));
    EXPECT_EQ(pressedIndex, 2);
    // x = 15 lies in the gap between the boxes, which cover 0 to 9 and 20 to 29.
    EXPECT_FALSE(logic.Press(At(15, 5)));
}

TEST_F(ButtonLogic, ClickReleasesInsideThePressedButton) {
    ASSERT_TRUE(logic.Press(At(25, 5)));
    EXPECT_EQ(pressedIndex, 1);
    // While pressed only that button changes, between pressed and hover.
    EXPECT_TRUE(logic.TrackHover(At(5, 5)));
    EXPECT_EQ(States(), (std::vector<ButtonState>{S::Normal, S::Hover, S::Normal}));
    // Still outside button 1, which already shows Hover, so nothing changes. Button 0 lies under
    // the pointer but stays Normal while the press is held.
    EXPECT_FALSE(logic.TrackHover(At(6, 6)));
    EXPECT_TRUE(logic.TrackHover(At(21, 1)));
    EXPECT_EQ(States(), (std::vector<ButtonState>{S::Normal, S::Pressed, S::Normal}));
    // The result is the index of the clicked button. It goes back to Hover and not to Normal, as
    // the pointer is still over it.
    EXPECT_EQ(logic.Release(At(22, 2)), 1);
    EXPECT_EQ(pressedIndex, -1);
    EXPECT_EQ(States(), (std::vector<ButtonState>{S::Normal, S::Hover, S::Normal}));
}

TEST_F(ButtonLogic, ReleaseOutsideClicksNothingAndWaitsForTheCaptureToEnd) {
    ASSERT_TRUE(logic.Press(At(5, 5)));
    EXPECT_EQ(logic.Release(At(25, 5)), std::nullopt);
    EXPECT_EQ(buttons[0].state, S::Normal);
    EXPECT_EQ(buttons[1].state, S::Normal); // not hovered while the press is held
    // The index outlives the release, so the caller has to follow up with CancelPress(). After
    // that even a release inside the button clicks nothing.
    EXPECT_EQ(pressedIndex, 0);
    logic.CancelPress();
    EXPECT_EQ(pressedIndex, -1);
    EXPECT_EQ(logic.Release(At(5, 5)), std::nullopt);
}

TEST_F(ButtonLogic, LostCaptureEndsThePress) {
    ASSERT_TRUE(logic.Press(At(5, 5)));
    logic.CancelPress();
    EXPECT_EQ(pressedIndex, -1);
    EXPECT_EQ(buttons[0].state, S::Normal);
    // Hover tracking is back for every button.
    EXPECT_TRUE(logic.TrackHover(At(25, 5)));
    EXPECT_EQ(buttons[1].state, S::Hover);
}

TEST_F(ButtonLogic, PressedIndexOutOfRangeIsNoPress) {
    // The table has three buttons, so 7 names none of them. Release and hover must treat it like
    // -1 and not index the table with it.
    pressedIndex = 7;
    EXPECT_EQ(logic.Release(At(5, 5)), std::nullopt);
    EXPECT_TRUE(logic.TrackHover(At(5, 5)));
    EXPECT_EQ(buttons[0].state, S::Hover);
    logic.CancelPress();
    EXPECT_EQ(pressedIndex, -1);
}

TEST(HitTestControls, ButtonsAndProgressBarsAreClientTheRestIsCaption) {
    std::vector<ButtonItem> buttons;
    buttons.push_back(BoxButton(0, 0, 10, 10));
    buttons.push_back(BoxButton(40, 0, 10, 10));
    buttons[1].hidden = 1;
    std::vector<ProgressSpec> progressSpecs = {{100, 50, {}}, {200, 50, {}}};
    std::vector<ProgressItem> progressBars(2);
    // With its corner at (100, 50) this bar covers x 100 to 129 and y 50 to 54, which is why (129,
    // 54) is client and (130, 54) is caption.
    progressBars[0].image = std::make_unique<CPicture>(30, 5);
    // The second bar's picture is missing: it covers nothing.
    const std::pair<Point, intptr_t> rows[] = {
        {At(0, 0), KHT_CLIENT},     {At(9, 9), KHT_CLIENT},     {At(10, 9), KHT_CAPTION},
        {At(45, 5), KHT_CAPTION},   {At(100, 50), KHT_CLIENT},  {At(129, 54), KHT_CLIENT},
        {At(130, 54), KHT_CAPTION}, {At(100, 55), KHT_CAPTION}, {At(200, 50), KHT_CAPTION},
        {At(-5, -5), KHT_CAPTION},
    };
    for (const auto& [p, answer] : rows) {
        EXPECT_EQ(HitTestControls(buttons, progressSpecs, progressBars, p), answer)
            << p.x << "," << p.y;
    }
    // A bar with no entry in the progress table is not tested.
    progressSpecs.pop_back();
    // The picture would now cover (200, 50), so only the missing table entry can explain the
    // caption answer.
    progressBars[1].image = std::make_unique<CPicture>(30, 5);
    EXPECT_EQ(HitTestControls(buttons, progressSpecs, progressBars, At(200, 50)), KHT_CAPTION);
}

} // namespace
