// The browser pane of the skinned windows on Windows, with a plain window as
// its owner: what the owner is told, the pane's shape, and the text page's
// native field once no page can be shown.
// Its socket header must come before the window headers.
#include "test_http_server.h"

#include "ie_frame_win32.h"
#include "message_pump_win32.h"
#include "window_message.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

struct OwnerMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Shared by the window procedure, which is a plain function without a test object, and the tests.
// It has to be emptied before each scenario, or old entries would satisfy Received.
std::vector<OwnerMessage> ownerMessages;

// The four recorded messages stop here. For WM_CLOSE that matters: the default handling would
// destroy the owner, and the pane it owns with it.
LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PANE_LOADED || message == WM_PANE_CLICKED || message == WM_CLOSE ||
        message == KWM_KEYDOWN) {
        ownerMessages.push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Looks without removing anything, so it can serve as a repeated pump condition and stays true
// until the list is cleared.
bool Received(UINT message) {
    for (const OwnerMessage& seen : ownerMessages) {
        if (seen.message == message) {
            return true;
        }
    }
    return false;
}

class IEFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW ownerClass{};
        ownerClass.lpfnWndProc = OwnerProc;
        ownerClass.hInstance = GetModuleHandleW(nullptr);
        ownerClass.lpszClassName = L"KorvathPaneOwner";
        // The class stays registered for the life of the process, so for a second test this call
        // fails and the window is created from the first registration, which has the same
        // procedure.
        RegisterClassW(&ownerClass);
        owner = CreateWindowExW(0, L"KorvathPaneOwner", L"owner", WS_POPUP, 50, 60, 640, 480,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(owner, nullptr);
        ownerMessages.clear();
    }
    // The frames are locals of the test bodies, so they are gone before their owner is destroyed
    // here.
    void TearDown() override { DestroyWindow(owner); }

    HWND owner = nullptr;
};

// Runs one sequence on two addresses that both end in a failed load: creation, shape, report,
// field, close request. Only the expectations about the field differ between them.
TEST_F(IEFrameTest, AFailedPageIsReportedAndOnlyTheTextPageKeepsItsField) {
    CRefusedPort refused;
    struct Page {
        const char* what;
        std::u16string url;
        bool field;
    };
    const std::string banner = refused.Url("/zelk/downloader/v1/banner.html");
    const Page pages[] = {
        {"the one-line text page", TextPageAddress(), true},
        {"a banner that cannot be reached", std::u16string(banner.begin(), banner.end()), false},
    };
    // The name mixes ASCII and Chinese characters, so the text read back from the field below
    // covers both.
    const std::u16string folder = u"C:\\Games\\Korvath\u5ba2\u6237\u7aef";
    for (const Page& page : pages) {
        SCOPED_TRACE(page.what);
        ownerMessages.clear();
        CIEFrame frame;
        frame.SetLoadBound(500);
        const WindowHandle handle = frame.CreatePane(owner, u"LOADFAILED.PNG", page.url, {10, 20});
        ASSERT_NE(handle, nullptr);
        const auto window = static_cast<HWND>(handle);
        EXPECT_EQ(GetWindow(window, GW_OWNER), owner);
        EXPECT_EQ(PaneFromWindow(handle), &frame);
        EXPECT_EQ(PaneFromWindow(static_cast<WindowHandle>(owner)), nullptr);
        ASSERT_TRUE(frame.failPicture);
        EXPECT_EQ(frame.Size(), (Point{frame.failPicture->Width(), frame.failPicture->Height()}));
        RECT place{};
        GetWindowRect(window, &place);
        // The owner is a borderless popup at 50, 60, so its client area starts there too; the
        // pane's offset of 10, 20 gives 60, 80.
        EXPECT_EQ(place.left, 60);
        EXPECT_EQ(place.top, 80);

        // The shape follows the picture's alpha.
        HRGN shape = CreateRectRgn(0, 0, 0, 0);
        // The call copies into an existing region, which is why an empty one is made first. ERROR
        // would mean that the window has no region at all.
        ASSERT_NE(GetWindowRgn(window, shape), ERROR);
        for (int32_t y = 0; y < frame.failPicture->Height(); y += 4) {
            for (int32_t x = 0; x < frame.failPicture->Width(); x += 4) {
                // Samples every fourth pixel in both directions. Any alpha above zero counts as
                // inside, so a faint edge pixel belongs to the shape as much as an opaque one.
                ASSERT_EQ(PtInRegion(shape, x, y) != FALSE,
                          Alpha(frame.failPicture->Pixel(x, y)) != 0)
                    << x << ", " << y;
            }
        }
        DeleteObject(shape);

        ASSERT_TRUE(PumpUntil([] { return Received(WM_PANE_LOADED); }));
        // Taking the first entry also checks order: a click, key or close message recorded before
        // the load report would fail the next line.
        const OwnerMessage& report = ownerMessages.front();
        EXPECT_EQ(report.message, WM_PANE_LOADED);
        // The message carries the address of the CPane base, so the cast comes before the
        // conversion to an integer; a base's address may differ from that of the whole object.
        EXPECT_EQ(report.wParam, reinterpret_cast<WPARAM>(static_cast<CPane*>(&frame)));
        EXPECT_EQ(report.lParam, 1);
        EXPECT_EQ(frame.failed, 1u);
        EXPECT_TRUE(IsWindowVisible(window));

        // What the main window does on the report.
        SetFieldText(&frame, folder);
        DisableField(&frame);
        // The folder comes back only from the text page. The banner has no field, so setting its
        // text leaves nothing to read.
        EXPECT_EQ(GetFieldText(&frame), page.field ? folder : u"");
        EXPECT_EQ(frame.Pane().FallbackField() != nullptr, page.field);

        // A close request goes to the owner; the pane stays.
        SendMessageW(window, WM_CLOSE, 0, 0);
        // Pumping finds the owner's message whether it was sent directly or posted to the queue.
        ASSERT_TRUE(PumpUntil([] { return Received(WM_CLOSE); }));
        EXPECT_TRUE(IsWindow(window));
    }
}

TEST(TextPageTest, ThePageAndWhatItLoadsAreCarriedWhereItsAddressPoints) {
    wchar_t program[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    const std::wstring programPath(program);
    EXPECT_EQ(TextPageAddress(), u"res://" +
                                     std::u16string(programPath.begin(), programPath.end()) +
                                     u"/single_line_text.html");

    // "res://<program>/<name>" reads the HTML resource (type 23) of that name;
    // the page names its picture and face relative to itself.
    for (const wchar_t* name : {L"SINGLE_LINE_TEXT.HTML", L"single_line_text.html",
                                L"loadfailed.png", L"korvathlabel.otf"}) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        // Resource names are matched without regard to case, so the first two spellings find the
        // same page. A null module means the running executable, the one the address above names.
        HRSRC found = FindResourceW(nullptr, name, MAKEINTRESOURCEW(23));
        ASSERT_NE(found, nullptr);
        EXPECT_GT(SizeofResource(nullptr, found), 0u);
    }
}

// With a picture name that cannot be found, creation returns null and leaves the frame without a
// window and with a zero size.
TEST_F(IEFrameTest, NoPaneWithoutItsPicture) {
    CIEFrame frame;
    EXPECT_EQ(frame.CreatePane(owner, u"NO_SUCH_PICTURE.PNG", u"about:blank", {0, 0}), nullptr);
    EXPECT_EQ(frame.Window(), nullptr);
    EXPECT_EQ(frame.Size(), Point{});
}

} // namespace
