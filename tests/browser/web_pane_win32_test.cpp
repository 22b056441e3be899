// The web pane on the system web-browser control, as far as a machine without
// a rendering engine for it can show: the document-mode value, the load
// bound, the failure picture and the native field of a failed text page.
#include "browser_emulation.h"
#include "message_pump_win32.h"
#include "test_http_server.h"
#include "web_pane_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

// Widens byte by byte without decoding, so it is right only for ASCII text, such as the test
// servers' addresses.
std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

constexpr uint32_t kPictureColour = 0xFF3060C0;

// A failure picture of the text page's size in one opaque colour.
CWebPane::Picture FailPicture() {
    CWebPane::Picture picture;
    picture.width = 328;
    picture.height = 25;
    picture.argb.assign(static_cast<size_t>(picture.width) * picture.height, kPictureColour);
    return picture;
}

// The pane window's client area as it paints itself, pixel (x, y) as 0xRRGGBB.
uint32_t PaintedPixel(HWND window, int x, int y) {
    RECT area{};
    GetClientRect(window, &area);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = area.right;
    // A negative height makes the bitmap top-down, so row y starts at y * width. At 32 bits a
    // pixel the rows have no padding: in a pane of 328 by 25, pixel (164, 12) is entry 12 * 328 +
    // 164 = 4100.
    info.bmiHeader.biHeight = -area.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC context = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(context, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(context, bitmap);
    // The window paints into the memory bitmap, so the result does not depend on what covers it on
    // the desktop.
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(context), PRF_CLIENT);
    // GDI may batch drawing calls; they must be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    const uint32_t pixel = static_cast<uint32_t*>(bits)[y * area.right + x] & 0xFFFFFF;
    // A bitmap cannot be deleted while it is selected into a device context, so the previous one
    // goes back first.
    SelectObject(context, previous);
    DeleteObject(bitmap);
    DeleteDC(context);
    return pixel;
}

class WebPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 100, 100, 640, 480, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(owner, nullptr);
        pane.loadBoundMs = 500;
        pane.events.loaded = [this](bool failed) { reports.push_back(failed); };
        pane.events.keyDown = [this](uintptr_t key, bool shift) {
            // Shift is kept in a bit above the virtual key codes, so one number holds both: Tab is
            // 0x9 and Shift+Tab is 0x10009.
            keys.push_back(key | (shift ? 0x10000 : 0));
        };
        pane.events.closeRequested = [this] { ++closeRequests; };
    }
    // Runs before the fixture's members are destroyed, so the pane's window goes with its owner
    // and the pane object follows later. The owner is null when SetUp could not create it or when
    // a test has destroyed it itself and cleared the handle.
    void TearDown() override {
        if (owner) {
            DestroyWindow(owner);
        }
    }

    bool Create(const std::string& url, bool fieldFallback) {
        return pane.Create({owner, POINT{20, 40}}, FailPicture(), nullptr, Wide(url),
                           fieldFallback);
    }

    HWND owner = nullptr;
    CWebPane pane;
    std::vector<bool> reports;
    std::vector<uintptr_t> keys;
    int closeRequests = 0;
};

// A server that takes every request and answers none until it goes.
class CStalledServer {
public:
    CStalledServer() {
        // The handler holds the request open and looks every 20 ms whether the server is stopping;
        // without that it would never give its thread back. It captures this, so the object must
        // stay where it was built, which optional's emplace ensures in the tests below.
        server.Server().Get(".*", [this](const httplib::Request&, httplib::Response&) {
            while (!server.Stopping()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    std::string Url() const { return server.Url("/zelk/downloader/v1/banner.html"); }

private:
    CTestHttpServer server;
};

TEST(BrowserEmulationTest, TheProgramsValueAsksForTheNewestDocumentMode) {
    const std::wstring name = ExecutableFileName();
    // The registry value is named after the running executable. The test stops here under another
    // name, before it deletes or writes a value that is not its own.
    ASSERT_EQ(name, L"browser_win32_test.exe");

    struct Earlier {
        const char* what;
        DWORD type;
        std::wstring text;
        DWORD number;
    };
    const Earlier cases[] = {
        {"no value", REG_NONE, L"", 0},
        {"the oldest mode", REG_DWORD, L"", 7000},
        {"a string", REG_SZ, L"11001", 0},
    };
    for (const Earlier& earlier : cases) {
        SCOPED_TRACE(earlier.what);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kBrowserEmulationKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // Removes what the round before left, so that "no value" really starts without one.
        RegDeleteValueW(key, name.c_str());
        if (earlier.type == REG_DWORD) {
            RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&earlier.number), sizeof(DWORD));
        } else if (earlier.type == REG_SZ) {
            // The length is in bytes and counts the closing null: "11001" takes (5 + 1) * 2 = 12.
            RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(earlier.text.c_str()),
                           static_cast<DWORD>((earlier.text.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);

        ASSERT_TRUE(SetBrowserEmulation());

        DWORD type = REG_NONE;
        DWORD value = 0;
        DWORD size = sizeof value;
        // Any type is accepted here so that the check below can judge it. size goes in as the
        // buffer's length and comes back as the length of the stored data, 4 for a DWORD.
        ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kBrowserEmulationKey, name.c_str(), RRF_RT_ANY,
                               &type, &value, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(size, sizeof(DWORD));
        EXPECT_EQ(value, 11001u);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kBrowserEmulationKey, name.c_str());
}

// Pages that cannot be shown: one that never finishes (only the load bound
// ends it), and one on a port that refuses the connection.
struct FailingPage {
    const char* what;
    bool stalled;
};
const FailingPage failingPages[] = {{"never finishes", true}, {"refused", false}};

TEST_F(WebPaneTest, AFailedPageShowsTheFailurePictureWithoutAField) {
    for (const FailingPage& page : failingPages) {
        SCOPED_TRACE(page.what);
        reports.clear();
        // Only one of the two is filled in a round. They are declared outside the branch so that
        // the server or the refused port lasts until the round ends.
        std::optional<CStalledServer> stalled;
        std::optional<CRefusedPort> refused;
        std::string url;
        if (page.stalled) {
            url = stalled.emplace().Url();
        } else {
            url = refused.emplace().Url("/zelk/downloader/v1/banner.html");
        }
        ASSERT_TRUE(Create(url, false));
        const HWND window = pane.Window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(GetWindow(window, GW_OWNER), owner);
        EXPECT_FALSE(IsWindowVisible(window)) << "shown before its page";

        // The owner moves before the pane shows; the pane shows at its offset.
        SetWindowPos(owner, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
        EXPECT_TRUE(reports.front());
        EXPECT_TRUE(pane.Failed());
        EXPECT_TRUE(IsWindowVisible(window));
        RECT place{};
        GetWindowRect(window, &place);
        // The offset is added to where the owner is when the pane shows: 200 + 20 = 220 and 150 +
        // 40 = 190. A place fixed at creation, with the owner at (100, 100), would give 120 and
        // 140.
        EXPECT_EQ(place.left, 220);
        EXPECT_EQ(place.top, 190);
        SetWindowPos(owner, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_EQ(PaintedPixel(window, 164, 12), kPictureColour & 0xFFFFFF);

        EXPECT_EQ(pane.FallbackField(), nullptr);
        pane.SetFieldText(L"C:\\Games");
        EXPECT_EQ(pane.GetFieldText(), L"");

        // A new creation replaces the pane, and the pane's end takes its window.
        HWND replacement = nullptr;
        {
            CWebPane other;
            ASSERT_TRUE(other.Create({owner}, FailPicture(), nullptr, Wide(url), false));
            replacement = other.Window();
            // Creating again on the same pane object destroys its earlier window. The other pane
            // loses its window when it goes out of scope.
            ASSERT_TRUE(Create(url, false));
            EXPECT_FALSE(IsWindow(window));
        }
        EXPECT_FALSE(IsWindow(replacement));
    }
}

TEST_F(WebPaneTest, AFailedTextPageKeepsANativeFieldOverItsPicture) {
    const std::wstring folder = L"C:\\Games\\Korvath\u5ba2\u6237\u7aef";
    for (const FailingPage& page : failingPages) {
        SCOPED_TRACE(page.what);
        reports.clear();
        keys.clear();
        std::optional<CStalledServer> stalled;
        std::optional<CRefusedPort> refused;
        const std::string url = page.stalled ? stalled.emplace().Url()
                                             : refused.emplace().Url("/single_line_text.html");
        pane.events.loaded = [this](bool failed) { reports.push_back(failed); };
        pane.events.keyDown = [this](uintptr_t key, bool shift) {
            keys.push_back(key | (shift ? 0x10000 : 0));
        };
        ASSERT_TRUE(Create(url, true));
        EXPECT_EQ(pane.FallbackField(), nullptr) << "a field before the page failed";
        ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
        EXPECT_TRUE(reports.front());

        const HWND field = pane.FallbackField();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(GetParent(field), pane.Window());
        EXPECT_TRUE(IsWindowVisible(field));
        // Holds in the second round too, although the first left text in its field: a new creation
        // does not carry the old text over.
        EXPECT_EQ(pane.GetFieldText(), L"");

        // What the owner does on the report: the folder into the field.
        pane.SetFieldText(folder);
        EXPECT_EQ(pane.GetFieldText(), folder);
        wchar_t shown[300] = {};
        // Reads the window directly, so a pane that merely remembered the text without showing it
        // would fail.
        GetWindowTextW(field, shown, 300);
        EXPECT_EQ(std::wstring(shown), folder);

        // The user edits it: the pane reads what the field holds.
        SendMessageW(field, EM_SETSEL, 0, -1);
        SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"D:\\Other"));
        EXPECT_EQ(pane.GetFieldText(), L"D:\\Other");

        // Enter, Esc and Tab go to the owner; other keys stay in the field.
        for (const WPARAM key :
             {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}, WPARAM{VK_TAB}, WPARAM{'A'}}) {
            // Sent straight to the field, the key skips the message loop's translation, so no
            // character follows: the 'A' is not typed, and the text is still the same at the end
            // of the round.
            SendMessageW(field, WM_KEYDOWN, key, 0);
        }
        PumpPending();
        EXPECT_EQ(keys, (std::vector<uintptr_t>{VK_RETURN, VK_ESCAPE, VK_TAB}));

        // While the owner is disabled (a modal window over it) clicks into the
        // field go nowhere; afterwards they take their course.
        const LPARAM click = MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN);
        EnableWindow(owner, FALSE);
        // Disabling a window also blocks input to its children, but not to windows it owns, and
        // the pane is an owned window. The field must therefore refuse by itself: this answer
        // neither activates the window nor lets the click through.
        EXPECT_EQ(
            SendMessageW(field, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(pane.Window()), click),
            MA_NOACTIVATEANDEAT);
        EnableWindow(owner, TRUE);
        EXPECT_NE(
            SendMessageW(field, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(pane.Window()), click),
            MA_NOACTIVATEANDEAT);

        EXPECT_TRUE(IsWindowEnabled(field));
        pane.DisableField();
        EXPECT_FALSE(IsWindowEnabled(field));
        EXPECT_EQ(pane.GetFieldText(), L"D:\\Other");
    }
}

TEST_F(WebPaneTest, ACloseRequestGoesToTheUserAndThePaneStays) {
    CStalledServer server;
    ASSERT_TRUE(Create(server.Url(), false));
    SendMessageW(pane.Window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(IsWindow(pane.Window()));
    EXPECT_EQ(CWebPane::FromWindow(pane.Window()), &pane);
    EXPECT_EQ(CWebPane::FromWindow(owner), nullptr);

    // The pane window goes with its owner, the control with it; the pane
    // object outlives both.
    const HWND window = pane.Window();
    // Windows destroys owned windows together with their owner. The pane object must notice: it
    // gives up its handle, and its calls then answer null or empty text. Clearing owner keeps
    // TearDown from destroying it again.
    DestroyWindow(owner);
    owner = nullptr;
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(pane.Window(), nullptr);
    EXPECT_EQ(pane.GetFieldText(), L"");
}

TEST_F(WebPaneTest, NoPaneWithoutAUsablePicture) {
    CWebPane::Picture empty;
    EXPECT_FALSE(pane.Create({owner}, empty, nullptr, L"about:blank", false));
    // A picture must have one colour per pixel: 328 * 25 is 8200, and taking one away leaves 8199,
    // which is refused before any window exists.
    CWebPane::Picture short_ = FailPicture();
    short_.argb.pop_back();
    EXPECT_FALSE(pane.Create({owner}, short_, nullptr, L"about:blank", false));
    EXPECT_EQ(pane.Window(), nullptr);
}

} // namespace
