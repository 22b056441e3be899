// Enter and Esc in the change-location dialog, pressed on a real keyboard
// (xdotool) into the dialog's own window or into its field.
#include "browser_fixture.h"
#include "ie_frame.h"
#include "path_dlg.h"

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

const QString initialPath = QStringLiteral("/tmp/korvath-initial/Korvath客户端");
const QString typedPath = QStringLiteral("/tmp/korvath typed");

CIEFrame* Field(CPathDlg& dialog) {
    return dynamic_cast<CIEFrame*>(dialog.PaneAt(0));
}

// Clicks into the dialog's field and waits until the page has the keyboard.
bool FocusField(CPathDlg& dialog) {
    QWidget* pane = Field(dialog)->Widget();
    return ClickAt(pane->mapToGlobal(QPoint(150, 12))) && WaitUntil([&] {
               return RunScript(Field(dialog)->Browser()->page(),
                                QStringLiteral("document.activeElement.id === 'text' && "
                                               "document.hasFocus()"))
                   .toBool();
           });
}

// Runs the dialog with scenario inside its run; a run that the scenario does
// not end is ended after a while with code 0.
int RunDialog(CPathDlg& dialog, const std::function<void()>& scenario) {
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [&] {
        if (dialog.Window()) {
            dialog.EndRun(0);
        }
    });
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
    int quitCode;
};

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
            ASSERT_TRUE(Xdotool({"key", "ctrl+a"}));
            ASSERT_TRUE(Xdotool({"type", "--delay", "2", typedPath}));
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

TEST(PathDialogKeysTest, EnterThatEndsAnInputMethodCompositionStaysInTheField) {
    CPathDlg dialog(initialPath.toStdU16String());
    bool openAfterComposition = false;
    const int result = RunDialog(dialog, [&] {
        QWebEnginePage* page = Field(dialog)->Browser()->page();
        const auto press = [&](bool composing) {
            RunScript(page, QStringLiteral("document.getElementById('text').dispatchEvent("
                                           "new KeyboardEvent('keydown', {key: 'Enter', "
                                           "keyCode: %1, isComposing: %2, bubbles: true})); 0")
                                .arg(composing ? 229 : 13)
                                .arg(composing ? "true" : "false"));
        };
        press(true);
        Pump(300);
        openAfterComposition = dialog.Window() != nullptr;
        if (openAfterComposition) {
            press(false);
        }
    });
    EXPECT_TRUE(openAfterComposition);
    EXPECT_EQ(result, 1);
}

} // namespace
