/*
 * Tests ShowErrorMessage and BrowseForFolder against the real Windows dialogs. Both calls block in
 * a modal loop on the test's thread, so a CDialogUser is created first: its own thread finds the
 * dialog through the owner window, inspects it and answers it, which lets the blocked call return.
 * What that thread writes into the test's variables may be read once it has been joined, by Join
 * or by the destructor.
 */
#include "folder_browser.h"
#include "message_box.h"
#include "temp_dir.h"
#include "text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The system's own dialogs on a display: found beside the window that owns
// them, looked at, and answered as a user would.

namespace {

std::string WindowText(HWND window) {
    // Zero-filled, so a window without text gives an empty string; a longer text is cut to 511
    // characters. wchar_t has 16 bits on Windows, which allows the cast to char16_t.
    std::array<wchar_t, 512> text{};
    ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text.data()));
}

std::u16string CurrentFolder() {
    std::array<wchar_t, 1024> folder{};
    ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    return std::u16string(reinterpret_cast<const char16_t*>(folder.data()));
}

// A plain top-level window on the test's thread, the dialogs' owner.
class COwnerWindow {
public:
    // A second object in the same process finds the class already registered. That registration
    // fails without harm, as the window is created from the existing class.
    COwnerWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KorvathDialogOwner";
        ::RegisterClassW(&windowClass);
        window = ::CreateWindowExW(0, windowClass.lpszClassName, L"owner", WS_OVERLAPPEDWINDOW, 40,
                                   40, 320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window) {
            ::ShowWindow(window, SW_SHOW);
        }
    }
    // Must run on the thread that made the window, because DestroyWindow refuses windows of other
    // threads.
    ~COwnerWindow() {
        if (window) {
            ::DestroyWindow(window);
        }
    }
    COwnerWindow(const COwnerWindow&) = delete;
    COwnerWindow& operator=(const COwnerWindow&) = delete;

    HWND window = nullptr;
};

// Passed through the LPARAM of the enumeration: owner goes in, found comes out and stays null
// without a match.
struct DialogSearch {
    HWND owner;
    HWND found = nullptr;
};

// Accepts a visible window of class #32770, the system's dialog class, whose owner is the one
// searched for. The owner test keeps unrelated dialogs of the same thread out. FALSE ends the
// enumeration at the first match.
BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM parameter) {
    DialogSearch& search = *reinterpret_cast<DialogSearch*>(parameter);
    std::array<wchar_t, 32> className{};
    ::GetClassNameW(window, className.data(), static_cast<int>(className.size()));
    if (std::wstring(className.data()) == L"#32770" && ::IsWindowVisible(window) &&
        ::GetWindow(window, GW_OWNER) == search.owner) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// Waits on its own thread for a visible dialog owned by owner, runs look on
// it and then answer; the dialog's modal loop runs on the test's thread
// meanwhile. A dialog that answer did not close is cancelled (stuck), and
// without a dialog after a generous while it gives up (found stays false),
// so that a fault fails the test instead of holding it.
class CDialogUser {
public:
    CDialogUser(HWND owner, std::function<void(HWND)> look, std::function<void(HWND)> answer)
        : thread([owner, look = std::move(look), answer = std::move(answer), this] {
              const HWND dialog = WaitForDialog(owner);
              if (!dialog) {
                  return;
              }
              found = true;
              // Both callbacks run on this helper thread, while the messages they send are handled
              // by the modal loop on the test's thread.
              look(dialog);
              answer(dialog);
              if (!WaitUntilGone(dialog, std::chrono::seconds(30))) {
                  stuck = true;
                  // Repeats until the dialog is gone: while it is open, the call under test does
                  // not return and the test would hang.
                  while (::IsWindow(dialog)) {
                      // Whatever the dialog opened over itself goes first.
                      DialogSearch above{dialog};
                      ::EnumThreadWindows(::GetWindowThreadProcessId(owner, nullptr),
                                          FindOwnedDialog, reinterpret_cast<LPARAM>(&above));
                      ::PostMessageW(above.found ? above.found : dialog, WM_CLOSE, 0, 0);
                      WaitUntilGone(dialog, std::chrono::seconds(1));
                  }
              }
          }) {}
    // Joining here keeps the thread from outliving this object and the test's variables that the
    // callbacks refer to.
    ~CDialogUser() { Join(); }
    CDialogUser(const CDialogUser&) = delete;
    CDialogUser& operator=(const CDialogUser&) = delete;

    void Join() {
        // Makes a second call harmless: a test may call Join itself, and the destructor then finds
        // nothing to wait for.
        if (thread.joinable()) {
            thread.join();
        }
    }

    std::atomic<bool> found = false;
    std::atomic<bool> stuck = false;

private:
    static HWND WaitForDialog(HWND owner) {
        // The dialog is created by the thread that owns the owner window, so searching that
        // thread's windows is enough.
        const DWORD ownerThread = ::GetWindowThreadProcessId(owner, nullptr);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        DialogSearch search{owner};
        // The dialog does not exist yet when this starts, as the test opens it after creating the
        // CDialogUser; hence a search every 50 ms, for up to 60 seconds.
        while (!search.found && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::EnumThreadWindows(ownerThread, FindOwnedDialog, reinterpret_cast<LPARAM>(&search));
        }
        return search.found;
    }
    static bool WaitUntilGone(HWND dialog, std::chrono::seconds bound) {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        while (::IsWindow(dialog) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Looks once more instead of reporting the timeout, so a dialog that closed at the last
        // moment counts as gone.
        return !::IsWindow(dialog);
    }

    // Declared last, so that found and stuck are initialised before the thread, which starts in
    // the constructor's initialiser list, can write to them.
    std::thread thread;
};

// Sends the dialog the same WM_COMMAND that a clicked button would. It is posted, not sent, so the
// helper thread does not have to wait while the dialog handles it.
void Press(HWND dialog, int button) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, button)));
}

struct IconSearch {
    HICON icon;
    bool found = false;
};

// Asks each child for its icon, as a static control answers STM_GETICON with the handle it shows,
// and stops at the first that matches.
BOOL CALLBACK FindIcon(HWND child, LPARAM parameter) {
    IconSearch& search = *reinterpret_cast<IconSearch*>(parameter);
    if (reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0)) == search.icon) {
        search.found = true;
        return FALSE;
    }
    return TRUE;
}

class Dialogs : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no dialog opens without an
    // owner.
    void SetUp() override { ASSERT_NE(owner.window, nullptr); }

    COwnerWindow owner;
};

TEST_F(Dialogs, ErrorMessageIsOwnedCaptionedAndShowsTheErrorIcon) {
    std::string caption;
    std::vector<std::string> texts;
    // Starts with the value that fails the expectation below, as errorIcon does, so a look that
    // did not run cannot pass.
    bool ownerEnabled = true;
    bool errorIcon = false;
    {
        const CDialogUser user(
            owner.window,
            [&](HWND box) {
                caption = WindowText(box);
                // Collects the texts of all direct children, so the test need not know which
                // control holds the message.
                for (HWND child = ::GetWindow(box, GW_CHILD); child;
                     child = ::GetWindow(child, GW_HWNDNEXT)) {
                    texts.push_back(WindowText(child));
                }
                ownerEnabled = ::IsWindowEnabled(owner.window) != 0;
                // System icons are shared: LoadIconW returns the same handle that the message box
                // uses, so comparing handles is enough, and nothing has to be destroyed.
                IconSearch search{::LoadIconW(nullptr, IDI_ERROR)};
                ::EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&search));
                errorIcon = search.found;
            },
            [](HWND box) { Press(box, IDOK); });
        ShowErrorMessage(owner.window, u"Korvath", u"目录访问失败！");
    }
    EXPECT_EQ(caption, "Korvath");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "目录访问失败！"), texts.end());
    EXPECT_FALSE(ownerEnabled) << "the owner takes no input while the message shows";
    EXPECT_TRUE(errorIcon);
    // By now the box is closed, and the owner must take input again.
    EXPECT_TRUE(::IsWindowEnabled(owner.window));
}

// The start folder is where a typed name is looked up: a name that exists
// only there is picked.
TEST_F(Dialogs, FolderBrowserOpensAtTheStartAndLeavesTheCurrentFolder) {
    CTempDir root;
    const std::filesystem::path start = root.Path() / u"下载";
    const std::filesystem::path other = root.Path() / "other";
    std::filesystem::create_directories(start / u"游戏");
    std::filesystem::create_directories(other);
    const std::u16string current = CurrentFolder();
    // The three cases: a bare name that must resolve against the start folder, a full path outside
    // it, and a valid name that is typed but cancelled, which must give an empty result.
    struct Row {
        std::u16string typed;
        int button;
        std::filesystem::path picked; // empty: cancelled
    } rows[] = {
        {u"游戏", IDOK, start / u"游戏"},
        {other.u16string(), IDOK, other},
        {u"游戏", IDCANCEL, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf16ToUtf8(row.typed) + (row.button == IDOK ? " OK" : " cancel"));
        std::string title;
        bool ownerEnabled = true;
        std::u16string picked;
        bool found = false;
        bool stuck = false;
        {
            CDialogUser user(
                owner.window,
                [&](HWND dialog) {
                    title = WindowText(dialog);
                    ownerEnabled = ::IsWindowEnabled(owner.window) != 0;
                },
                [&row](HWND dialog) {
                    // The name field is the dialog's one edit control.
                    const HWND field = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
                    ::SendMessageW(field, WM_SETTEXT, 0,
                                   reinterpret_cast<LPARAM>(row.typed.c_str()));
                    // WM_SETTEXT was sent and has therefore been handled, so the name is in the
                    // field before the button press arrives.
                    Press(dialog, row.button);
                });
            picked = BrowseForFolder(owner.window, u"请选择目录", start.u16string());
            // stuck may still change until the thread ends, so it is copied after the join.
            user.Join();
            found = user.found;
            stuck = user.stuck;
        }
        // Without a dialog the values below were not filled in, so the test stops here.
        ASSERT_TRUE(found);
        EXPECT_FALSE(stuck);
        EXPECT_EQ(title, "请选择目录");
        EXPECT_FALSE(ownerEnabled);
        if (row.picked.empty()) {
            EXPECT_EQ(Utf16ToUtf8(picked), "");
        } else {
            // Stops before equivalent, which may throw for an empty path.
            ASSERT_FALSE(picked.empty());
            // Compares the folders themselves and not their text, since one folder can be spelled
            // in several ways.
            EXPECT_TRUE(std::filesystem::equivalent(picked, row.picked)) << Utf16ToUtf8(picked);
        }
        // Checked after each row, cancelled or not, because a system folder dialog can change the
        // current directory of the whole process.
        EXPECT_EQ(CurrentFolder(), current);
    }
}

} // namespace
