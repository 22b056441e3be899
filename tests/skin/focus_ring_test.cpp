// The keyboard focus over a window's stops, its outline in the frame, and
// what assistive technology is told when the controls change; no display.
#include "accessible_diff.h"
#include "focus_ring.h"
#include "frame_composer.h"
#include "frame_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The main window's buttons: close, change location, then the four action
// buttons that share one place.
enum : size_t { kClose, kChange, kStart, kPause, kContinue, kInstall };

// One letter per button: n shown, d disabled, h hidden.
std::vector<ButtonItem> Buttons(const std::string& looks) {
    // The length of looks sets the number of buttons, and the letter at position i describes
    // button i. "ndhnhh" gives six, with 1 disabled and 0 and 3 normal.
    std::vector<ButtonItem> buttons(looks.size());
    for (size_t i = 0; i < looks.size(); ++i) {
        buttons[i].hidden = looks[i] == 'h' ? 1 : 0;
        buttons[i].state = looks[i] == 'd' ? ButtonState::Disabled : ButtonState::Normal;
    }
    return buttons;
}

// In Tab order, which differs from the order of the button indices. The four action buttons form
// one stop, so Tab passes them as one. A pane of -1 means that the stop consists of buttons.
std::vector<FocusStop> MainStops() {
    return {{{kStart, kPause, kContinue, kInstall}, -1}, {{kChange}, -1}, {{kClose}, -1}};
}

// The path dialog's: the field's pane, then browse, confirm, cancel, close.
std::vector<FocusStop> DialogStops() {
    // The first stop has no buttons and stands for pane 0. The rest run backwards through the
    // button indices, from browse at 3 to close at 0.
    return {{{}, 0}, {{3}, -1}, {{2}, -1}, {{1}, -1}, {{0}, -1}};
}

// Folds the focus into one number so that a table row can list it. Panes start at 100, well clear
// of the button indices, and -1 means that no usable button has the focus.
int Focused(const CFocusRing& ring, const std::vector<ButtonItem>& buttons) {
    if (ring.FocusedPane() >= 0) {
        return 100 + ring.FocusedPane();
    }
    const std::optional<size_t> button = ring.FocusedButton(buttons);
    return button ? static_cast<int>(*button) : -1;
}

struct RingCase {
    const char* name;
    bool dialog;
    const char* looks;     // the buttons as Buttons() reads them
    bool panePresent;      // the dialog's field
    const char* keys;      // s start, t Tab, b Shift+Tab, k keep
    std::vector<int> seen; // the focus after each key: a button, 100 + pane, -1 none
};

class FocusRingTable : public testing::TestWithParam<RingCase> {};

TEST_P(FocusRingTable, KeysMoveTheFocusOverUsableStops) {
    const RingCase& c = GetParam();
    // A new ring has no focus yet. Rows whose keys begin with t or b rely on that to check that
    // Tab takes the first usable stop and Shift+Tab the last.
    CFocusRing ring(c.dialog ? DialogStops() : MainStops());
    const std::vector<ButtonItem> buttons = Buttons(c.looks);
    const std::vector<bool> panes{c.panePresent};
    std::vector<int> seen;
    for (const char* key = c.keys; *key; ++key) {
        switch (*key) {
        case 's':
            // Asks for stop 0, but goes on to the next usable stop if that one has nothing to
            // offer: with "nnhhhh" all the action buttons are hidden and change gets the focus.
            ring.Start(0, buttons, panes);
            break;
        case 't':
            ring.Move(true, buttons, panes);
            break;
        case 'b':
            ring.Move(false, buttons, panes);
            break;
        case 'k':
            ring.Keep(buttons, panes);
            break;
        }
        seen.push_back(Focused(ring, buttons));
    }
    EXPECT_EQ(seen, c.seen);
}

// In "ndhnhh" pause is the action button shown and change is disabled. Start gives pause, Tab
// passes over change to close, and the next Tab wraps round to pause. In the dialog without its
// field, Shift+Tab from browse passes over the missing field and wraps to close.
INSTANTIATE_TEST_SUITE_P(
    Rows, FocusRingTable,
    testing::Values(
        RingCase{"ready_starts_on_start_then_wraps",
                 false,
                 "nnnhhh",
                 false,
                 "sttt",
                 {kStart, kChange, kClose, kStart}},
        RingCase{
            "backwards_wraps", false, "nnnhhh", false, "sbbb", {kStart, kClose, kChange, kStart}},
        RingCase{"downloading_passes_over_disabled_change",
                 false,
                 "ndhnhh",
                 false,
                 "sttbb",
                 {kPause, kClose, kPause, kClose, kPause}},
        RingCase{"the_shown_action_button_is_the_stop",
                 false,
                 "ndhhhn",
                 false,
                 "st",
                 {kInstall, kClose}},
        RingCase{"no_focus_tab_takes_first", false, "nnnhhh", false, "t", {kStart}},
        RingCase{"no_focus_shift_tab_takes_last", false, "nnnhhh", false, "b", {kClose}},
        RingCase{"start_with_every_action_hidden_goes_on", false, "nnhhhh", false, "s", {kChange}},
        RingCase{"nothing_usable_no_focus", false, "dhhhhh", false, "stb", {-1, -1, -1}},
        RingCase{"dialog_starts_on_field", true, "nnnn", true, "sttttt", {100, 3, 2, 1, 0, 100}},
        RingCase{"dialog_without_field_starts_on_browse", true, "nnnn", false, "sb", {3, 0}}),
    [](const testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

TEST(FocusRing, FocusStaysInItsStopWhileTheActionButtonsTradePlaces) {
    CFocusRing ring(MainStops());
    std::vector<ButtonItem> buttons = Buttons("nnnhhh");
    const std::vector<bool> panes;
    ring.Start(0, buttons, panes);
    // Start pressed: start hidden and pause shown, change disabled.
    buttons = Buttons("ndhnhh");
    // False because the focus did not have to move: the stop still has a usable button, now pause.
    EXPECT_FALSE(ring.Keep(buttons, panes));
    EXPECT_EQ(Focused(ring, buttons), static_cast<int>(kPause));
    buttons = Buttons("ndhhnh");
    // No Keep() in between. The ring remembers the stop, and the button is looked up in the table
    // passed in, so the answer follows the button that is shown.
    EXPECT_EQ(Focused(ring, buttons), static_cast<int>(kContinue));
}

TEST(FocusRing, KeepMovesOnFromAStopThatTakesNoInputAnyMore) {
    CFocusRing ring(MainStops());
    std::vector<ButtonItem> buttons = Buttons("nnnhhh");
    const std::vector<bool> panes;
    ring.Start(0, buttons, panes);
    ring.Move(true, buttons, panes);
    ASSERT_EQ(Focused(ring, buttons), static_cast<int>(kChange));
    buttons = Buttons("ndhnhh");
    // Until Keep() is called the ring stays on the unusable stop and reports no button. Keep()
    // then moves on to close, the next usable stop, and returns true.
    EXPECT_EQ(Focused(ring, buttons), -1);
    EXPECT_TRUE(ring.Keep(buttons, panes));
    EXPECT_EQ(Focused(ring, buttons), static_cast<int>(kClose));
}

TEST(FocusRing, AClickIntoThePaneFocusesItsStop) {
    CFocusRing ring(DialogStops());
    const std::vector<ButtonItem> buttons = Buttons("nnnn");
    const std::vector<bool> panes{true};
    ring.Start(0, buttons, panes);
    ring.Move(true, buttons, panes);
    // The focus had moved on to browse, so this takes it back to the field. Pane and button are
    // not reported together, hence the empty button below.
    EXPECT_TRUE(ring.FocusPane(0));
    EXPECT_EQ(ring.FocusedPane(), 0);
    EXPECT_FALSE(ring.FocusedButton(buttons).has_value());
    // No stop of the dialog holds pane 1, so the call is refused.
    EXPECT_FALSE(ring.FocusPane(1));
}

// A frame opaque grey but for a transparent top-left corner.
CFrame GreyFrame() {
    CFrame frame(20, 20);
    uint32_t* bits = frame.Bits();
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Row by row, 20 pixels each, with the alpha in the top byte. The transparent corner
            // covers 0 to 2 both ways, so (3, 3) is already opaque.
            bits[y * 20 + x] = (x < 3 && y < 3) ? 0 : 0xFF808080;
        }
    }
    return frame;
}

TEST(FocusRingDrawing, TwoLinesOutsideTheRingOverThePixelsOfTheWindow) {
    CFrame frame = GreyFrame();
    // The rect covers x 4 to 11 and y 4 to 9. The light line runs one pixel outside it, at x 3 and
    // 12 and y 3 and 10, and the dark line one further out, at x 2 and 13 and y 2 and 11. (2, 2)
    // lies on the dark line but stays 0, as the frame is transparent there.
    DrawFocusRing(frame, {4, 4, 8, 6});
    const struct {
        int x, y;
        uint32_t pixel;
    } rows[] = {
        {5, 5, 0xFF808080},
        {4, 4, 0xFF808080}, // inside: the button's own pixels
        {3, 3, 0xFFFFFFFF},
        {12, 10, 0xFFFFFFFF}, // light corners
        {7, 3, 0xFFFFFFFF},
        {3, 7, 0xFFFFFFFF}, // light edges
        {2, 7, 0xFF1A1A1A},
        {13, 11, 0xFF1A1A1A}, // dark outside it
        {2, 2, 0},
        {1, 1, 0}, // transparent stays transparent
        {14, 14, 0xFF808080},
        {7, 7, 0xFF808080},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(frame.Pixel(row.x, row.y), row.pixel) << row.x << "," << row.y;
    }
}

TEST(FocusRingDrawing, TheComposedFrameHasTheRingOnlyWhenAskedAndItCountsAsAnInput) {
    const CPicture background(20, 20, 0xFF808080);
    FrameContent content;
    content.background = &background;
    // Taken before the ring is set. The ring is all that changes in content afterwards, so the
    // inequality at the end can come from nothing else.
    const FrameInputs without = CaptureFrameInputs(content);
    EXPECT_EQ(ComposeFrame(content).Pixel(3, 3), 0xFF808080u);
    content.focusRing = Rect{4, 4, 8, 6};
    EXPECT_EQ(ComposeFrame(content).Pixel(3, 3), 0xFFFFFFFFu);
    // Dark here, unlike in the test above, because this background is opaque at (2, 2) too.
    EXPECT_EQ(ComposeFrame(content).Pixel(2, 2), 0xFF1A1A1Au);
    // A window whose ring moved composes and presents again.
    EXPECT_NE(CaptureFrameInputs(content), without);
}

AccessibleItem Item(AccessibleRole role, uint32_t key, std::u16string name, int32_t value = 0,
                    bool enabled = true, bool focused = false) {
    AccessibleItem item;
    item.role = role;
    item.key = key;
    item.name = std::move(name);
    item.value = value;
    item.enabled = enabled;
    item.focused = focused;
    return item;
}

// The main window while downloading: start gave way to pause.
std::vector<AccessibleItem> Ready() {
    // Start is shown, enabled and focused, the label is empty and the bar is at 0. Keys repeat
    // between roles, as button, label and bar each have a 0, so an item is known by its role and
    // key together.
    return {Item(AccessibleRole::PushButton, 0, u"关闭"),
            Item(AccessibleRole::PushButton, 1, u"更改目录"),
            Item(AccessibleRole::PushButton, 2, u"开始下载", 0, true, true),
            Item(AccessibleRole::Label, 0, u""), Item(AccessibleRole::ProgressBar, 0, u"", 0)};
}

TEST(AccessibleDiff, ButtonsTradingPlacesAreShownAndHiddenAtOnce) {
    // Against Ready(), the third item has key 3 in place of 2, change is disabled, and the label
    // and the bar have moved on.
    std::vector<AccessibleItem> now = {
        Item(AccessibleRole::PushButton, 0, u"关闭"),
        Item(AccessibleRole::PushButton, 1, u"更改目录", 0, false),
        Item(AccessibleRole::PushButton, 3, u"暂停下载", 0, true, true),
        Item(AccessibleRole::Label, 0, u"正在加载列表……"),
        Item(AccessibleRole::ProgressBar, 0, u"", 3)};
    const AccessibleDiff diff = DiffAccessibleItems(Ready(), now, false);
    // Both are index 2 but in different lists: hidden points at start in the old one, shown at
    // pause in the new one.
    EXPECT_EQ(diff.hidden, std::vector<size_t>{2});
    EXPECT_EQ(diff.shown, std::vector<size_t>{2});
    EXPECT_EQ(diff.stateChanged, std::vector<size_t>{1});
    EXPECT_EQ(diff.focused, 2);
    // Text and value wait for their second.
    EXPECT_TRUE(diff.renamed.empty());
    EXPECT_TRUE(diff.revalued.empty());
    EXPECT_TRUE(diff.textPending);
    // What was held back keeps its old text and value in announced, so the list records what has
    // been told and not what is on the screen.
    EXPECT_EQ(diff.announced[3].name, u"");
    EXPECT_EQ(diff.announced[4].value, 0);

    // The announced list goes in as the old one. Passing now instead would leave no difference,
    // and the new text and value would never be told.
    const AccessibleDiff later = DiffAccessibleItems(diff.announced, now, true);
    EXPECT_TRUE(later.shown.empty() && later.hidden.empty() && later.stateChanged.empty());
    EXPECT_EQ(later.renamed, std::vector<size_t>{3});
    EXPECT_EQ(later.revalued, std::vector<size_t>{4});
    EXPECT_FALSE(later.textPending);
    EXPECT_EQ(later.announced, now);
}

TEST(AccessibleDiff, NothingChangedTellsNothing) {
    const AccessibleDiff diff = DiffAccessibleItems(Ready(), Ready(), true);
    EXPECT_TRUE(diff.shown.empty() && diff.hidden.empty() && diff.stateChanged.empty() &&
                diff.renamed.empty() && diff.revalued.empty());
    // -1 means that the focus did not move: start has it in both lists, so there is nothing to
    // tell.
    EXPECT_EQ(diff.focused, -1);
    EXPECT_FALSE(diff.textPending);
}

} // namespace
