// Enter and Esc in the change-location dialog, pressed on a real keyboard
// (xdotool) into the dialog's own window or into its field.
#include "browser_fixture.h"
#include "ie_frame_qt.h"
#include "path_dlg.h"
#include "save_folder.h"

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

const QString initialPath = QStringLiteral("/tmp/korvath-initial/Korvath客户端");
// Differs from initialPath, so a check on the path tells which of the two the dialog holds.
const QString typedPath = QStringLiteral("/tmp/korvath typed");

CIEFrame* Field(CPathDlg& dialog) {
    // FocusField and the tests use the result directly, so pane 0 must exist as a CIEFrame by
    // then; RunDialog has read the field's text before a scenario starts.
    return dynamic_cast<CIEFrame*>(dialog.PaneAt(0));
}

// Clicks into the dialog's field and waits until the page has the keyboard.
bool FocusField(CPathDlg& dialog) {
    QWidget* pane = Field(dialog)->Widget();
    return ClickAt(pane->mapToGlobal(QPoint(150, 12))) && WaitUntil([&] {
               // activeElement alone is not enough: it can name the field while another window has
               // the keyboard, so hasFocus() must hold too.
               return RunScript(Field(dialog)->Browser()->page(),
                                QStringLiteral("document.activeElement.id === 'text' && "
                                               "document.hasFocus()"))
                   .toBool();
           });
}

// Runs the dialog with scenario inside its run; a run that the scenario does
// not end is ended after a while with code 0.
int RunDialog(CPathDlg& dialog, const std::function<void()>& scenario) {
    // Started only after the scenario returns, so slow waits inside it don't use up the five
    // seconds. It also ends the run when an ASSERT in the scenario fails, since that leaves the
    // lambda but not the dialog.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [&] {
        if (dialog.Window()) {
            dialog.EndRun(0);
        }
    });
    // The zero delay puts the scenario off until an event loop turns, which happens inside
    // RunModal below; called directly, it would wait for a field before the run has begun.
    QTimer::singleShot(0, [&] {
        if (WaitUntil(
                [&] { return GetFieldText(dialog.PaneAt(0)) == initialPath.toStdU16String(); })) {
            scenario();
        } else {
            ADD_FAILURE() << "the field never showed the path";
        }
        stuck.start(5000);
    });
    return dialog.RunModal(nullptr);
}

struct KeyCase {
    const char* name;
    bool inField;    // else the dialog's own window has the keyboard
    const char* key; // xdotool's name
    // 1 is confirm and 2 is cancel; 0 is left to RunDialog's timeout, so a key that did nothing
    // can't match a case.
    int quitCode;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const KeyCase& keyCase, std::ostream* out) {
    *out << keyCase.name;
}

class PathDialogKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(PathDialogKeyTest, KeyActsAsItsButton) {
    const KeyCase& keyCase = GetParam();
    CPathDlg dialog(initialPath.toStdU16String());
    const int result = RunDialog(dialog, [&] {
        if (keyCase.inField) {
            ASSERT_TRUE(FocusField(dialog));
            // Selecting the old path first makes the typing replace it.
            ASSERT_TRUE(Xdotool({"key", "ctrl+a"}));
            ASSERT_TRUE(Xdotool({"type", "--delay", "2", typedPath}));
            // The keystrokes reach the page asynchronously; an Enter handled before the last of
            // them would confirm a half-typed path.
            ASSERT_TRUE(WaitUntil(
                [&] { return GetFieldText(dialog.PaneAt(0)) == typedPath.toStdU16String(); }));
        } else {
            // The dialog's background, clear of its controls.
            ASSERT_TRUE(
                ClickAt(WidgetFromHandle(dialog.Window())->geometry().topLeft() + QPoint(30, 140)));
            Pump(100);
        }
        ASSERT_TRUE(Xdotool({"key", keyCase.key}));
    });
    EXPECT_EQ(result, keyCase.quitCode);
    const bool confirmed = keyCase.quitCode == 1;
    // field_escape types as field_enter does, yet expects initialPath: typed text reaches
    // dialog.path only on confirm. The dialog_* cases type nothing, so even their confirm keeps
    // initialPath.
    EXPECT_EQ(QString::fromStdU16String(dialog.path),
              confirmed && keyCase.inField ? typedPath : initialPath);
}

INSTANTIATE_TEST_SUITE_P(Keys, PathDialogKeyTest,
                         testing::Values(KeyCase{"field_enter", true, "Return", 1},
                                         KeyCase{"field_keypad_enter", true, "KP_Enter", 1},
                                         KeyCase{"field_escape", true, "Escape", 2},
                                         KeyCase{"dialog_enter", false, "Return", 1},
                                         KeyCase{"dialog_escape", false, "Escape", 2}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             return std::string(info.param.name);
                         });

// Unlike FocusField this neither clicks nor waits, so it shows where the keyboard went without
// moving it; callers poll it through WaitUntil.
bool FieldHasKeyboard(CPathDlg& dialog) {
    return RunScript(Field(dialog)->Browser()->page(),
                     QStringLiteral("document.activeElement.id === 'text' && document.hasFocus()"))
        .toBool();
}

struct TabCase {
    const char* name;
    std::vector<const char*> keys; // xdotool key names, one press each
    bool typeAfter;                // then type typedPath into the field and press Enter
    int quitCode;
    int browses;
    // Whatever is neither typed nor picked is taken as initial, so a misspelt name would expect
    // initialPath.
    const char* path; // "initial", "typed" or "picked"
};

void PrintTo(const TabCase& tabCase, std::ostream* out) {
    *out << tabCase.name;
}

class PathDialogTabTest : public testing::TestWithParam<TabCase> {};

// The field has the keyboard once the page is there; Tab and Shift+Tab move the
// focus over browse, confirm, cancel and close and back into the field, and
// Enter or Space press the focused button.
TEST_P(PathDialogTabTest, TabMovesAndKeysPressTheFocusedButton) {
    const TabCase& tabCase = GetParam();
    const QString picked = QStringLiteral("/tmp/korvath-picked");
    CPathDlg dialog(initialPath.toStdU16String());
    int browses = 0;
    dialog.pickFolder = [&](WindowHandle, const std::u16string&) {
        ++browses;
        return picked.toStdU16String();
    };
    const int result = RunDialog(dialog, [&] {
        ASSERT_TRUE(WaitUntil([&] { return FieldHasKeyboard(dialog); }));
        EXPECT_EQ(dialog.FocusRing().FocusedPane(), 0);
        for (const char* key : tabCase.keys) {
            ASSERT_TRUE(Xdotool({"key", key}));
            // Each key must have moved the focus before the next one arrives, or that one would
            // press the wrong button.
            Pump(150);
        }
        if (tabCase.typeAfter) {
            ASSERT_TRUE(WaitUntil([&] { return FieldHasKeyboard(dialog); }));
            // The skin draws the ring around the field's pane, on the dialog.
            const CFrame& frame = dialog.PlatformWindow()->PresentedFrame();
            const PaneSpec& field = dialog.paneSpecs[0];
            // One pixel left of the pane is white and the second is dark. They are read before
            // Enter, while the dialog still runs.
            EXPECT_EQ(frame.Pixel(field.x - 1, field.y + 4), 0xFFFFFFFFu);
            EXPECT_EQ(frame.Pixel(field.x - 2, field.y + 4), 0xFF1A1A1Au);
            ASSERT_TRUE(Xdotool({"key", "ctrl+a"}));
            ASSERT_TRUE(Xdotool({"type", "--delay", "2", typedPath}));
            ASSERT_TRUE(WaitUntil(
                [&] { return GetFieldText(dialog.PaneAt(0)) == typedPath.toStdU16String(); }));
            ASSERT_TRUE(Xdotool({"key", "Return"}));
        }
    });
    EXPECT_EQ(result, tabCase.quitCode);
    EXPECT_EQ(browses, tabCase.browses);
    const std::string which = tabCase.path;
    EXPECT_EQ(QString::fromStdU16String(dialog.path),
              which == "typed" ? typedPath
              : which == "picked"
                  ? QString::fromStdU16String(FolderInPicked(picked.toStdU16String()))
                  : initialPath);
}

// In tab_thrice_space_cancels the focus goes field, browse, confirm, cancel, so Space ends with 2.
// In tab_enter_browses_then_escape the path is the picked one despite the cancel: browsing changes
// dialog.path at once, so only the run's result tells whether it was confirmed.
INSTANTIATE_TEST_SUITE_P(
    Keys, PathDialogTabTest,
    testing::Values(
        TabCase{"tab_tab_enter_confirms", {"Tab", "Tab", "Return"}, false, 1, 0, "initial"},
        TabCase{"tab_thrice_space_cancels", {"Tab", "Tab", "Tab", "space"}, false, 2, 0, "initial"},
        TabCase{"shift_tab_enter_closes", {"shift+Tab", "Return"}, false, 2, 0, "initial"},
        TabCase{
            "tab_enter_browses_then_escape", {"Tab", "Return", "Escape"}, false, 2, 1, "picked"},
        TabCase{
            "back_into_the_field", {"Tab", "Tab", "shift+Tab", "shift+Tab"}, true, 1, 0, "typed"}),
    [](const testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

TEST(PathDialogKeysTest, EnterThatEndsAnInputMethodCompositionStaysInTheField) {
    CPathDlg dialog(initialPath.toStdU16String());
    bool openAfterComposition = false;
    const int result = RunDialog(dialog, [&] {
        QWebEnginePage* page = Field(dialog)->Browser()->page();
        const auto press = [&](bool composing) {
            // 229 is the keyCode browsers report for a key an input method is handling, 13 that of
            // a plain Enter. The closing 0 makes the script's value a plain number.
            RunScript(page, QStringLiteral("document.getElementById('text').dispatchEvent("
                                           "new KeyboardEvent('keydown', {key: 'Enter', "
                                           "keyCode: %1, isComposing: %2, bubbles: true})); 0")
                                .arg(composing ? 229 : 13)
                                .arg(composing ? "true" : "false"));
        };
        press(true);
        Pump(300);
        // Recorded, not asserted, so that the plain Enter below can still end the run with 1
        // instead of leaving it to the timeout.
        openAfterComposition = dialog.Window() != nullptr;
        if (openAfterComposition) {
            press(false);
        }
    });
    EXPECT_TRUE(openAfterComposition);
    EXPECT_EQ(result, 1);
}

} // namespace
