// The skin's Windows backends: the carried pictures and their decoder, GDI
// labels in the carried face, and real layered windows driven through the
// system's own messages (the test runs on a private X server under wine).

#include "file_bytes.h"
#include "launcher_window.h"
#include "message_loop.h"
#include "png_file.h"
#include "skin_image.h"
#include "temp_dir.h"
#include "window_handle_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Dispatches what the thread has queued and runs the idle passes, as the
// loop would, until condition holds (or a generous bound passes).
bool PumpUntil(const std::function<bool()>& condition) {
    // A steady clock, so a change of the system time neither cuts the wait short nor stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look at the deadline, so that a condition met during the final round still
            // counts.
            return condition();
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Not ours to take: the run's loop ends on it.
                PostQuitMessage(static_cast<int>(message.wParam));
                // PM_REMOVE has taken the quit message out of the queue, hence the repost; going
                // on with the loop would only fetch it again and again.
                return condition();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            // Current is tested for null each time, so the pump also works where no loop is there
            // to arm.
            if (CMessageLoop* loop = CMessageLoop::Current()) {
                loop->ArmIdlePass();
            }
        }
        // Runs once the queue is empty, so one idle pass follows a whole batch of messages rather
        // than each of them.
        if (CMessageLoop* loop = CMessageLoop::Current()) {
            loop->RunIdlePass();
        }
        // Gives timers and other threads time to queue something instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- pictures -------------------------------------------------------------

struct CarriedPicture {
    // Null in the rows that load by number; the test chooses the overload by this pointer, not by
    // number.
    const char16_t* name;
    int number; // 0: looked up by name
    int32_t width;
    int32_t height;
};

TEST(SkinPicturesWin32, CarriedPicturesByNameAndNumber) {
    // The first two rows differ only in case and must find pictures of the same size. 102.PNG is
    // asked for by its text name, 101 and 103 by number.
    const CarriedPicture table[] = {
        {u"BG_1.PNG", 0, 628, 364},       {u"bg_1.png", 0, 628, 364},
        {u"DLG_1.PNG", 0, 508, 164},      {u"PROGRESS.PNG", 0, 594, 26},
        {u"LINKFAILED.PNG", 0, 610, 184}, {nullptr, 101, 71, 17},
        {nullptr, 103, 576, 58},          {u"102.PNG", 0, 352, 30},
    };
    for (const CarriedPicture& row : table) {
        SCOPED_TRACE(row.number);
        const std::unique_ptr<CPicture> picture =
            row.name ? LoadPngResource(row.name) : LoadPngResource(row.number);
        // A fatal check, because the next lines dereference the picture.
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->Width(), row.width);
        EXPECT_EQ(picture->Height(), row.height);
        // The doubled picture is asked for with the plain one at hand and must be exactly twice
        // its size: 628 x 364 becomes 1256 x 728.
        const std::unique_ptr<CPicture> twice = row.name ? LoadPngResource2x(row.name, *picture)
                                                         : LoadPngResource2x(row.number, *picture);
        ASSERT_TRUE(twice);
        EXPECT_EQ(twice->Width(), 2 * row.width);
        EXPECT_EQ(twice->Height(), 2 * row.height);
    }
    // An unknown name or number gives a null pointer, unlike a file that is there but cannot be
    // decoded, which gives an empty picture.
    EXPECT_FALSE(LoadPngResource(u"NOPE.PNG"));
    EXPECT_FALSE(LoadPngResource(110));
}

TEST(SkinPicturesWin32, BackgroundHasTransparentCornersAndAnOpaqueBody) {
    const std::unique_ptr<CPicture> background = LoadPngResource(u"BG_1.PNG");
    ASSERT_TRUE(background);
    EXPECT_EQ(Alpha(background->Pixel(0, 0)), 0u);
    // The last pixel of a 628 x 364 picture; (314, 182) below is its middle.
    EXPECT_EQ(Alpha(background->Pixel(627, 363)), 0u);
    EXPECT_EQ(Alpha(background->Pixel(314, 182)), 255u);
}

TEST(SkinPicturesWin32, DecodesStraightAlphaExactly) {
    CPicture written(3, 2);
    // Alpha is the top byte and the colours are not multiplied by it. A detour through
    // premultiplied values would show: in 0x40123456 red 18 at alpha 64 becomes 4 or 5, which
    // comes back as about 16 or 20.
    const uint32_t pixels[] = {0xFF102030, 0x80FF0000, 0x00000000,
                               0x01FFFFFF, 0xFE00FF7F, 0x40123456};
    for (int i = 0; i < 6; ++i) {
        // Row by row, three to a row: index 4 is column 1 of row 1.
        written.SetPixel(i % 3, i / 3, pixels[i]);
    }
    CTempDir folder;
    WriteBytes(folder.Path() / "MADE.PNG", EncodePng(written));
    // The eight signature bytes are right and only what follows is not PNG data, so the failure
    // comes from decoding and not from a missing file.
    WriteBytes(folder.Path() / "BROKEN.PNG", std::string("\x89PNG\r\n\x1a\nnot a picture"));
    // While a folder is set it stands in for the carried pictures, which is why BG_1.PNG is not
    // found below.
    SetPngResourceFolder(folder.Path().u16string());
    const std::unique_ptr<CPicture> read = LoadPngResource(u"made.png");
    const std::unique_ptr<CPicture> broken = LoadPngResource(u"BROKEN.PNG");
    const std::unique_ptr<CPicture> missing = LoadPngResource(u"BG_1.PNG");
    // Must come before the first ASSERT: a failing one returns from the test at once and would
    // leave the folder set for the tests after it.
    SetPngResourceFolder(u"");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->Width(), 3);
    ASSERT_EQ(read->Height(), 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(read->Pixel(i % 3, i / 3), pixels[i]) << i;
    }
    // Present but undecodable: a null picture; absent: nothing.
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->IsNull());
    EXPECT_FALSE(missing);
    EXPECT_TRUE(LoadPngResource(u"BG_1.PNG")) << "the carried pictures are back";
}

// ---- labels ---------------------------------------------------------------

LabelSpec Label(EdgeRect rect, uint32_t colour, std::u16string text) {
    LabelSpec label;
    label.rect = rect;
    label.font.height = 11;
    label.font.weight = 600;
    label.font.charSet = 134;
    label.color = colour;
    label.text = std::move(text);
    return label;
}

// Filled by Measure. Inside and outside together count every pixel that was drawn; offColour
// counts some of the same pixels again.
struct Coverage {
    int inside = 0;
    int outside = 0;
    int offColour = 0;
};

// Which pixels a label drew into a transparent frame, inside and outside box
// (device pixels), and how many are not premultiplied pure red.
Coverage Measure(const CFrame& frame, const Rect& box) {
    Coverage coverage;
    for (int32_t y = 0; y < frame.Height(); ++y) {
        for (int32_t x = 0; x < frame.Width(); ++x) {
            const uint32_t pixel = frame.Pixel(x, y);
            // The frame starts out transparent, so a zero pixel is one the label left alone.
            if (pixel == 0) {
                continue;
            }
            ++(box.Contains({x, y}) ? coverage.inside : coverage.outside);
            const uint32_t a = pixel >> 24;
            // Premultiplied pure red has red equal to alpha and no green or blue: 0x80800000
            // passes, while 0x80FF0000, the same colour not multiplied, is counted.
            if (((pixel >> 16) & 0xFF) != a || (pixel & 0xFFFF) != 0) {
                ++coverage.offColour;
            }
        }
    }
    return coverage;
}

TEST(SkinLabelsWin32, TextStaysInItsBoxInItsColourAtEachScale) {
    // The second text is meant to overflow: at height 11 its forty wide characters alone need some
    // 440 pixels, and the box has 140.
    const std::u16string texts[] = {
        u"正在下载文件……1.50 GB/4.05 GB",
        u"《Korvath》下载器 剩余时间：18分51秒 " + std::u16string(40, u'正'),
    };
    for (const std::u16string& text : texts) {
        // Starts at 0 for each text, so the comparison between scales is skipped at scale 1.
        int previous = 0;
        for (const int32_t scale : {1, 2}) {
            SCOPED_TRACE(scale);
            CFrame frame(200 * scale, 40 * scale);
            // The label's rectangle gives edges in unscaled pixels, so it is 140 wide and 16 high.
            // DrawLabelText applies the scale itself, while Measure needs device pixels: at scale
            // 2 the box is {20, 24, 280, 32}.
            DrawLabelText(frame, Label({10, 12, 150, 28}, 0xFFFF0000, text), scale);
            const Coverage coverage =
                Measure(frame, {10 * scale, 12 * scale, 140 * scale, 16 * scale});
            // The least ink grows with the area: more than 40 pixels at scale 1, more than 160 at
            // scale 2.
            EXPECT_GT(coverage.inside, 40 * scale * scale);
            EXPECT_EQ(coverage.outside, 0);
            EXPECT_EQ(coverage.offColour, 0);
            // Twice the pixels each way draw about four times the ink.
            if (previous > 0) {
                // Wide bounds, since glyph edges do not scale exactly: 100 pixels at scale 1 allow
                // 201 to 799 at scale 2.
                EXPECT_GT(coverage.inside, 2 * previous);
                EXPECT_LT(coverage.inside, 8 * previous);
            }
            previous = coverage.inside;
        }
    }
}

// A line end inside a label has to draw just as a space does, so the two frames are compared pixel
// by pixel.
TEST(SkinLabelsWin32, HalfTransparentColourAndLineEnds) {
    CFrame single(200, 40);
    CFrame broken(200, 40);
    DrawLabelText(single, Label({0, 0, 200, 40}, 0x80FF0000, u"下载 完成"), 1);
    DrawLabelText(broken, Label({0, 0, 200, 40}, 0x80FF0000, u"下载\n完成"), 1);
    uint32_t highest = 0;
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 200; ++x) {
            // The strongest alpha found anywhere in the text, which stands for a pixel that a
            // stroke covers fully or nearly so.
            highest = std::max(highest, single.Pixel(x, y) >> 24);
            EXPECT_EQ(single.Pixel(x, y), broken.Pixel(x, y)) << x << "," << y;
        }
    }
    // Full coverage may reach the colour's own alpha, 0x80, but not pass it. The lower bound shows
    // that the text was drawn at all and not far too faintly.
    EXPECT_GT(highest, 0x40u);
    EXPECT_LE(highest, 0x80u);
}

TEST(SkinLabelsWin32, TheCarriedFaceIsLoaded) {
    CFrame frame(100, 20);
    // Drawn first, so the label code has already run when GDI is asked for the face.
    DrawLabelText(frame, Label({0, 0, 100, 20}, 0xFF000000, u"正"), 1);
    LOGFONTW request{};
    request.lfHeight = 11;
    wcscpy(request.lfFaceName, L"Korvath Label");
    HFONT font = CreateFontIndirectW(&request);
    HDC context = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(context, font);
    wchar_t face[LF_FACESIZE] = {};
    // GDI silently picks another face when the requested one is not available, so
    // CreateFontIndirectW succeeding proves nothing; the name of the face really selected does.
    GetTextFaceW(context, LF_FACESIZE, face);
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(context, previous);
    DeleteObject(font);
    DeleteDC(context);
    EXPECT_STREQ(face, L"Korvath Label");
}

// ---- windows --------------------------------------------------------------

class CTestWindow : public CLauncherWindow {
public:
    explicit CTestWindow(const std::u16string& prefix = u"BG") : CLauncherWindow(prefix) {}

    // Commands, timers and bring-to-front requests are recorded and stop here, so they have no
    // further effect on the run. KWM_CLOSE is not among them: it goes on to the base class, which
    // ends the run.
    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        switch (message) {
        case KWM_COMMAND:
            commands.push_back(wParam);
            return 0;
        case KWM_TIMER:
            timers.push_back(wParam);
            return 0;
        case WM_BRING_TO_FRONT:
            ++bringToFront;
            return 0;
        case kRunningMessage:
            running(*this);
            // Posted rather than sent, so this handler has returned before the close is handled.
            PostWindowMessage(Window(), KWM_CLOSE);
            return 0;
        default:
            return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
        }
    }

    HWND Hwnd() const { return ToHwnd(Window()); }

    // Runs in OnInitWindow, before the window is shown; then the window is
    // closed, or first running runs once its loop has started.
    std::function<void(CTestWindow&)> script;
    std::function<void(CTestWindow&)> running;
    // Kept in the object and not tied to the window's life, so tests can check it after RunModal
    // has returned.
    std::vector<uintptr_t> commands;
    std::vector<uintptr_t> timers;
    int bringToFront = 0;

protected:
    void OnInitWindow() override {
        if (script) {
            script(*this);
        }
        // The script may have ended the run already, as the inner dialog of the nested test does;
        // the message is posted only while there is still a window.
        if (Window()) {
            // Posting queues the message behind whatever the script has left there, and it is
            // handled only when messages are next dispatched.
            PostWindowMessage(Window(), running ? kRunningMessage : KWM_CLOSE);
        }
    }

private:
    static constexpr uint32_t kRunningMessage = KWM_USER + 100;
};

// The order matters to the tests: Buttons()[0] is 101, the close button, and Buttons()[1] is 103,
// the start button. The tests' point (533, 247) lies 72 right of and 29 below the corner of 103,
// and (607, 16) lies 8 each way from that of 101.
void AddMainButtons(CTestWindow& window) {
    window.buttonSpecs = {{599, 8, 101, 0}, {461, 218, 103, 0}};
    window.progressSpecs = {{17, 300, u"PROGRESS.PNG"}};
}

// Mouse messages carry client coordinates, x in the low word and y in the high word.
LPARAM ClientPoint(int x, int y) {
    return MAKELPARAM(x, y);
}

// For WM_NCHITTEST, which carries screen coordinates, unlike the mouse messages that ClientPoint
// serves.
LPARAM ScreenPoint(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    return MAKELPARAM(point.x, point.y);
}

TEST(SkinWindowWin32, ALayeredPopupOfTheFramesSize) {
    CTestWindow window;
    AddMainButtons(window);
    window.script = [](CTestWindow& self) {
        const HWND hwnd = self.Hwnd();
        wchar_t className[32] = {};
        GetClassNameW(hwnd, className, 32);
        EXPECT_STREQ(className, L"PLX_LAUNCHER_2");
        EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
        EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP);
        EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
        RECT rect;
        GetWindowRect(hwnd, &rect);
        // With no caption or border the whole window is the background picture, so its outer size
        // equals that of BG_1.PNG, 628 x 364.
        EXPECT_EQ(rect.right - rect.left, 628);
        EXPECT_EQ(rect.bottom - rect.top, 364);
        EXPECT_EQ(self.PlatformWindow()->PresentedFrame().Width(), 628);
        wchar_t title[64] = {};
        GetWindowTextW(hwnd, title, 64);
        EXPECT_STREQ(title, L"《Korvath》下载器");
        // Centred in the work area.
        const Rect area = CSkinWindow::WorkArea(self.Window());
        // Compares the gaps left and right of the window. An odd remainder cannot be halved: a
        // work area 1281 wide leaves 653, which is 326 on one side and 327 on the other.
        EXPECT_NEAR(rect.left - area.x, area.x + area.width - rect.right, 1);
    };
    // The close posted after the script ends the run, and a run ended that way returns 2.
    EXPECT_EQ(window.RunModal(nullptr), 2);
}

// Windows lets the user drag a window wherever it answers HTCAPTION, so the bare background serves
// as a title bar, while the controls must answer HTCLIENT to receive ordinary mouse messages.
TEST(SkinWindowWin32, HitTestAnswersCaptionOutsideTheControls) {
    CTestWindow window;
    AddMainButtons(window);
    window.script = [](CTestWindow& self) {
        const HWND hwnd = self.Hwnd();
        struct Spot {
            int x;
            int y;
            LRESULT answer;
        };
        const Spot spots[] = {
            {300, 100, HTCAPTION}, // background
            {533, 247, HTCLIENT},  // the start button
            {607, 16, HTCLIENT},   // the close button
            {100, 310, HTCLIENT},  // the progress bar
            {20, 200, HTCAPTION},
        };
        for (const Spot& spot : spots) {
            EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, ScreenPoint(hwnd, spot.x, spot.y)),
                      spot.answer)
                << spot.x << "," << spot.y;
        }
    };
    window.RunModal(nullptr);
}

TEST(SkinWindowWin32, APressTakesTheCaptureAndAReleaseInsideGivesOneCommand) {
    CTestWindow window;
    AddMainButtons(window);
    window.script = [](CTestWindow& self) {
        const HWND hwnd = self.Hwnd();
        // SendMessageW to a window of the same thread returns after the handler has run, so each
        // state can be checked on the next line without pumping.
        SendMessageW(hwnd, WM_MOUSEMOVE, 0, ClientPoint(533, 247));
        EXPECT_EQ(self.Buttons()[1].state, ButtonState::Hover);
        SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(533, 247));
        EXPECT_EQ(GetCapture(), hwnd);
        EXPECT_EQ(self.Buttons()[1].state, ButtonState::Pressed);
        // Out and back in: the look follows, the capture stays.
        SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, ClientPoint(100, 100));
        EXPECT_EQ(self.Buttons()[1].state, ButtonState::Hover);
        SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, ClientPoint(530, 240));
        EXPECT_EQ(self.Buttons()[1].state, ButtonState::Pressed);
        // Released away from where it was pressed but still within the button, which is enough for
        // the command.
        SendMessageW(hwnd, WM_LBUTTONUP, 0, ClientPoint(530, 240));
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(self.Buttons()[1].state, ButtonState::Hover);
        // A release outside gives none, and losing the capture cancels a press.
        SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(533, 247));
        SendMessageW(hwnd, WM_LBUTTONUP, 0, ClientPoint(100, 100));
        EXPECT_EQ(self.Buttons()[1].state, ButtonState::Normal);
        EXPECT_EQ(self.pressedIndex, -1);
        SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(607, 16));
        // Windows tells the window at once that it has lost the capture, so the press is already
        // cancelled when the next line looks.
        ReleaseCapture();
        EXPECT_EQ(self.Buttons()[0].state, ButtonState::Normal);
        EXPECT_EQ(self.pressedIndex, -1);
        // Gives the command time to arrive if it is still queued.
        EXPECT_TRUE(PumpUntil([&] { return !self.commands.empty(); }));
    };
    window.RunModal(nullptr);
    // Three presses were made and only the first was completed inside its button, so there is one
    // 103 and no 101.
    EXPECT_EQ(window.commands, std::vector<uintptr_t>{103});
}

TEST(SkinWindowWin32, KeysAndCloseRequestsReachTheHandler) {
    CTestWindow window;
    AddMainButtons(window);
    window.script = [](CTestWindow& self) {
        const HWND hwnd = self.Hwnd();
        // Enter on the focused button is its command; a held key repeats nothing.
        SendMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 1);
        // Bit 30 of lParam says that the key was already down, which marks this message as a
        // repeat.
        SendMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 1 | (1 << 30));
        EXPECT_TRUE(PumpUntil([&] { return !self.commands.empty(); }));
        // A disabled window takes no close request.
        EnableWindow(hwnd, FALSE);
        // Sent while the window is disabled, and handled before the call returns, so the window's
        // survival can be checked straight away.
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(hwnd) && self.Window());
        EnableWindow(hwnd, TRUE);
    };
    EXPECT_EQ(window.RunModal(nullptr), 2);
    // No button was clicked: 101, the first in buttonSpecs, has the focus from the start. Two key
    // messages gave a single command.
    EXPECT_EQ(window.commands, std::vector<uintptr_t>{101});
}

TEST(SkinWindowWin32, TimersAndTasksFromOtherThreadsArrive) {
    CTestWindow window;
    AddMainButtons(window);
    window.script = [](CTestWindow& self) {
        self.SetTimer(13, 10);
        // The second tick shows that the timer repeats by itself.
        EXPECT_TRUE(PumpUntil([&] { return self.timers.size() >= 2; }));
        self.KillTimer(13);
        // Zero means that the task has not run yet; no thread has that identifier. It is atomic
        // because the task may run on another thread if the test fails.
        std::atomic<DWORD> ranOn{0};
        // The thread is joined before anything is pumped, so PostToUserInterface must return
        // without waiting for the task; waiting would leave both threads stuck.
        std::thread([&] { PostToUserInterface([&] { ranOn = GetCurrentThreadId(); }); }).join();
        EXPECT_TRUE(PumpUntil([&] { return ranOn != 0; }));
        EXPECT_EQ(ranOn, GetCurrentThreadId());
    };
    window.RunModal(nullptr);
    // At least two, not exactly two, since another tick can arrive before the timer is stopped.
    ASSERT_GE(window.timers.size(), 2u);
    EXPECT_EQ(window.timers[0], 13u);
}

TEST(SkinWindowWin32, ChangesShowOnlyAfterTheIdlePass) {
    CTestWindow window;
    AddMainButtons(window);
    // Uses running, not script, because the test needs a loop that has started and a frame already
    // on show to compare with.
    window.running = [](CTestWindow& self) {
        const uint64_t before = self.PlatformWindow()->PresentedFrame().Serial();
        self.SetProgress(u"PROGRESS.PNG", 50);
        self.ShowButton(103, false);
        // Both changes are made and the same frame is still on show: the setters do not present
        // anything themselves.
        EXPECT_EQ(self.PlatformWindow()->PresentedFrame().Serial(), before);
        EXPECT_TRUE(
            PumpUntil([&] { return self.PlatformWindow()->PresentedFrame().Serial() != before; }));
        const CFrame& shown = self.PlatformWindow()->PresentedFrame();
        // Half the bar drawn; the hidden button leaves the background.
        EXPECT_EQ(shown.Pixel(533, 247), self.ComposeFrame().Pixel(533, 247));
        // Frames hold premultiplied pixels and pictures do not, so the background's pixel is
        // converted before the comparison.
        EXPECT_EQ(shown.Pixel(533, 247), Premultiply(self.Background()->Pixel(533, 247)));
    };
    window.RunModal(nullptr);
}

TEST(SkinWindowWin32, OwnedPopupsKeepTheirOffsetWhenTheWindowMoves) {
    CTestWindow window;
    AddMainButtons(window);
    window.script = [](CTestWindow& self) {
        const HWND hwnd = self.Hwnd();
        RECT rect;
        GetWindowRect(hwnd, &rect);
        // For a WS_POPUP window the parent argument names its owner. Windows does not move such
        // popups along with their owner, so the skin window has to do it.
        const HWND pane = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, rect.left + 9,
                                          rect.top + 262, 328, 25, hwnd, nullptr, nullptr, nullptr);
        ASSERT_TRUE(pane);
        // One move through the class and one straight through the system; the pane must follow
        // both. The second position is again counted from the starting point, so the pane ends at
        // left + 24 and top + 257 with its offset of 9 and 262 intact.
        self.PlatformWindow()->Move({rect.left + 40, rect.top + 30});
        SetWindowPos(hwnd, nullptr, rect.left + 15, rect.top - 5, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT paneRect;
        GetWindowRect(pane, &paneRect);
        EXPECT_EQ(paneRect.left, rect.left + 15 + 9);
        EXPECT_EQ(paneRect.top, rect.top - 5 + 262);
        DestroyWindow(pane);
    };
    window.RunModal(nullptr);
}

TEST(SkinWindowWin32, ANestedRunDisablesItsOwnerAndBringsItBack) {
    CTestWindow owner;
    AddMainButtons(owner);
    int innerResult = -1;
    // Starts as true, so the final check also fails if the inner script never runs.
    bool ownerEnabledDuringRun = true;
    owner.script = [&](CTestWindow& self) {
        CTestWindow dialog(u"DLG");
        dialog.buttonSpecs = {{400, 120, 104, 0}};
        dialog.script = [&](CTestWindow& inner) {
            ownerEnabledDuringRun = IsWindowEnabled(self.Hwnd()) != FALSE;
            EXPECT_EQ(GetWindow(inner.Hwnd(), GW_OWNER), self.Hwnd());
            // Ends the dialog's run from within its own OnInitWindow, before the closing message
            // would be posted.
            inner.EndRun(104);
        };
        // The nested run takes place inside the owner's OnInitWindow and returns here with the
        // value given to EndRun.
        innerResult = dialog.RunModal(self.Window());
        EXPECT_TRUE(IsWindowEnabled(self.Hwnd()));
        // The request to come to the front arrives as a message, so it may need pumping; the owner
        // is already enabled by then.
        EXPECT_TRUE(PumpUntil([&] { return self.bringToFront == 1; }));
    };
    EXPECT_EQ(owner.RunModal(nullptr), 2);
    EXPECT_EQ(innerResult, 104);
    EXPECT_FALSE(ownerEnabledDuringRun);
    EXPECT_EQ(owner.bringToFront, 1);
}

TEST(SkinWindowWin32, AMissingStripFailsTheRunBeforeAnyWindow) {
    CTestWindow window;
    // There is no picture 110, so the button has nothing to draw with.
    window.buttonSpecs = {{0, 0, 110, 0}};
    bool ran = false;
    window.script = [&](CTestWindow&) { ran = true; };
    // A closed window gives 2 as well, so it is ran and the missing handle that show the run
    // failed early.
    EXPECT_EQ(window.RunModal(nullptr), 2);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(window.Window());
}

} // namespace
