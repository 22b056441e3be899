/*
 * Runs the change-location dialog once per table row, with window messages queued in place of a
 * user, and checks the result code, the confirmed path and the folder that browsing starts from.
 * The messages are posted by a task handed over before RunModal, which reads dialog.Window() only
 * when it is carried out during the run. The folder chooser is a callback that records its start
 * folder and returns the row's answer.
 */
#include "browser_setup.h"
#include "message_loop.h"
#include "path_dlg.h"
#include "temp_dir.h"
#include "text.h"
#include "window_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The change-location dialog as a real skinned window under wine: its
// buttons, keys and close request posted to it while it runs, its folder
// browser replaced by a scripted choice.

namespace {

struct Message {
    uint32_t message;
    uintptr_t wParam;
};

constexpr Message kBrowse{KWM_COMMAND, 106};
constexpr Message kConfirm{KWM_COMMAND, 105};
constexpr Message kCancel{KWM_COMMAND, 104};
constexpr Message kCloseButton{KWM_COMMAND, 101};
constexpr Message kCloseRequest{KWM_CLOSE, 0};
constexpr Message kEnter{KWM_KEYDOWN, KVK_RETURN};
constexpr Message kEscape{KWM_KEYDOWN, KVK_ESCAPE};

class PathDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallBrowserPanes(); }

    CMessageLoop loop;
};

TEST_F(PathDialog, BrowseAppendsTheNameAndOnlyConfirmTakesIt) {
    CTempDir root;
    // The folder "new" is never created here, so the search for an existing start folder has to
    // climb past it to root.
    const std::u16string initial = root.Path().u16string() + u"\\new\\Korvath客户端";
    struct Row {
        const char* what;
        std::vector<Message> messages;
        std::u16string picked; // what the folder browser answers; empty: cancelled
        int result;
        std::u16string path; // after a confirmed run
    } rows[] = {
        {"browse a folder, confirm",
         {kBrowse, kConfirm},
         u"D:\\Games",
         1,
         u"D:\\Games\\Korvath客户端"},
        {"browse a drive, Enter", {kBrowse, kEnter}, u"D:\\", 1, u"D:\\Korvath客户端"},
        {"browser cancelled, confirm", {kBrowse, kConfirm}, u"", 1, initial},
        {"confirm at once", {kConfirm}, u"", 1, initial},
        {"browse, cancel", {kBrowse, kCancel}, u"D:\\Games", 2, u""},
        {"browse, close button", {kBrowse, kCloseButton}, u"D:\\Games", 2, u""},
        {"browse, close request", {kBrowse, kCloseRequest}, u"D:\\Games", 2, u""},
        {"browse, Esc", {kBrowse, kEscape}, u"D:\\Games", 2, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CPathDlg dialog(initial);
        std::vector<std::u16string> starts;
        dialog.pickFolder = [&](WindowHandle owner, const std::u16string& start) {
            EXPECT_EQ(owner, dialog.Window());
            starts.push_back(start);
            return row.picked;
        };
        // The whole row is queued in one go, so a confirm or cancel waits its turn behind the
        // browse. The references stay valid because RunModal returns before this pass of the loop
        // ends.
        PostToUserInterface([&dialog, &row] {
            for (const Message& message : row.messages) {
                PostWindowMessage(dialog.Window(), message.message, message.wParam, 0);
            }
        });
        EXPECT_EQ(dialog.RunModal(nullptr), row.result);
        if (row.result == 1) {
            EXPECT_EQ(Utf16ToUtf8(dialog.path), Utf16ToUtf8(row.path));
        }
        // kConfirm is a KWM_COMMAND too, so wParam has to match as well.
        const bool browsed = row.messages.front().message == kBrowse.message &&
                             row.messages.front().wParam == kBrowse.wParam;
        // The browser opens at the nearest folder above the proposal that exists.
        EXPECT_EQ(starts, browsed ? std::vector<std::u16string>{root.Path().u16string()}
                                  : std::vector<std::u16string>{});
    }
}

} // namespace
