/*
 * Shows frames in a Win32 layered popup and turns the system's messages into the handler's numbers
 * and window pixels. Create registers the class, then makes the HWND, and WM_NCCREATE ties it to
 * the WindowState inside the C++ object, which the window procedure and the methods share. Present
 * stores a frame there for ShowFrame to scale and upload, and a DPI change uploads the stored one
 * again. WM_NCDESTROY undoes the tie, while Dismiss cuts the handler off at once and leaves the
 * destruction to a posted message. The static functions at the end check that a handle's window
 * exists.
 */
#include "skin_window.h"

#include "device_pixels.h"
#include "frame_scaler.h"
#include "memory_surface_win32.h"
#include "message_loop.h"
#include "window_handle_win32.h"
#include "window_message_win32.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

// A layered popup window presented with UpdateLayeredWindow. The program is
// aware of each monitor's scale, so the system speaks in device pixels; the
// handler speaks in window pixels, device pixels divided by the window's ratio
// (screen points too, by the ratio of the window asked).

namespace {

const wchar_t kClassName[] = L"PLX_LAUNCHER_2";

// Destroys a dismissed window once the handler that dismissed it has returned.
UINT DismissMessage() {
    // Registered numbers lie from 0xC000 up, above the range that the window procedure passes to
    // the handler, so this one never reaches it.
    static const UINT message = RegisterWindowMessageW(L"KorvathDismissWindow");
    return message;
}

double RatioOf(HWND window) {
    // 96 DPI is ratio 1, so 144 gives 1.5. Null asks for the system's DPI, and a DPI of 0 counts
    // as ratio 1.
    const UINT dpi = window ? GetDpiForWindow(window) : GetDpiForSystem();
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

Rect ToWindowRect(const RECT& rect, double ratio) {
    // The size is the difference of the converted edges, so rectangles that share an edge still
    // share it afterwards: at ratio 1.5, edges 150 and 450 become 100 and 300, width 200.
    const int32_t left = DeviceToWindow(rect.left, ratio);
    const int32_t top = DeviceToWindow(rect.top, ratio);
    return {left, top, DeviceToWindow(rect.right, ratio) - left,
            DeviceToWindow(rect.bottom, ratio) - top};
}

// What the window procedure knows of its window.
struct WindowState {
    // Set in WM_NCCREATE and cleared in WM_NCDESTROY; the methods take null to mean there is no
    // window to act on.
    HWND window = nullptr;
    CWindowMessageHandler* handler = nullptr;
    CFrame frame;
    int32_t frameScale = 1;
    POINT lastPosition{};
    bool positioned = false;
    // Inside the system's own loop that moves the window, which runs no idle pass.
    bool moving = false;
};

intptr_t Deliver(WindowState& state, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    return state.handler ? state.handler->ProcessWindowMessage(message, wParam, lParam) : 0;
}

// While the window is being moved, a timer or a posted message still redraws.
void IdlePassWhileMoving(const WindowState& state) {
    // This reads the state after the handler has returned, so a handler must not delete the window
    // object during a message; Dismiss leaves the object in place.
    if (CMessageLoop* loop = CMessageLoop::Current(); loop && state.moving) {
        loop->ArmIdlePass();
        loop->RunIdlePass();
    }
}

// The point of a system mouse message (client or screen), in window pixels.
intptr_t WindowPixels(HWND window, LPARAM lParam) {
    const double ratio = RatioOf(window);
    // The casts keep the sign, which points left of or above the primary monitor need: 0xFF38 is
    // -200, or -100 at ratio 2, where an unsigned read would give 65336.
    const auto x = static_cast<int16_t>(LOWORD(lParam));
    const auto y = static_cast<int16_t>(HIWORD(lParam));
    return MakePointParam(DeviceToWindow(x, ratio), DeviceToWindow(y, ratio));
}

// Owned windows of other classes are the panes: they keep their offset from
// this window's corner wherever it goes.
void MovePanes(HWND window, int dx, int dy) {
    struct Move {
        HWND owner;
        int dx;
        int dy;
    } move{window, dx, dy};
    // The enumeration covers this thread's top-level windows and ends before the call returns, so
    // move can live on the stack.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND candidate, LPARAM parameter) -> BOOL {
            const auto* move = reinterpret_cast<const Move*>(parameter);
            wchar_t className[32] = {};
            if (GetWindow(candidate, GW_OWNER) == move->owner &&
                GetClassNameW(candidate, className, 32) > 0 &&
                std::wcscmp(className, kClassName) != 0) {
                // The shift is added to where the pane is now: if the window goes from (100,100)
                // to (130,90), a pane at (120,140) goes to (150,130).
                RECT rect;
                GetWindowRect(candidate, &rect);
                SetWindowPos(candidate, nullptr, rect.left + move->dx, rect.top + move->dy, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&move));
}

void ShowFrame(HWND window, const CFrame& frame, int32_t scale) {
    // The frame holds scale device pixels per window pixel; a screen of
    // another ratio gets it resampled once here.
    const double ratio = RatioOf(window);
    const CFrame shown = ScaleFrame(frame, ShownSize(frame.Width(), scale, ratio),
                                    ShownSize(frame.Height(), scale, ratio));
    if (shown.IsNull()) {
        return;
    }
    const CMemorySurface surface(shown.Width(), shown.Height(), CMemorySurface::Rows::BottomUp);
    if (!surface.IsValid()) {
        return;
    }
    void* bits = surface.Bits();
    // Premultiplied ARGB in memory order is the BGRA the layered window takes.
    auto* rows = static_cast<uint32_t*>(bits);
    // Row 0 of the surface is the bottom one, so the copy flips the order: of three rows, the
    // frame's first lands in row 2.
    for (int32_t y = 0; y < shown.Height(); ++y) {
        std::memcpy(rows + static_cast<size_t>(shown.Height() - 1 - y) * shown.Width(),
                    shown.Row(y), static_cast<size_t>(shown.Width()) * 4);
    }
    SIZE size{shown.Width(), shown.Height()};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // The null position leaves the window where it is, while size resizes it to the picture; this
    // is how a window created at 0 by 0 gets its extent. The blend's 255 leaves each pixel's own
    // alpha in charge.
    UpdateLayeredWindow(window, nullptr, nullptr, &size, surface.Dc(), &origin, 0, &blend,
                        ULW_ALPHA);
}

LRESULT CALLBACK SkinWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This arrives inside CreateWindowExW, so the state must be tied here for the rest of the
    // creation messages to find it.
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* state = static_cast<WindowState*>(created->lpCreateParams);
        state->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        SetMessageHandler(window, state->handler);
    }
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!state) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == DismissMessage()) {
        DestroyWindow(window);
        return 0;
    }
    switch (message) {
    case WM_NCHITTEST: {
        // Hit-test and non-client points come in screen coordinates, the client mouse messages
        // below in client ones; both are only scaled, so the handler must tell them apart by
        // message.
        const intptr_t answer = Deliver(*state, KWM_NCHITTEST, 0, WindowPixels(window, lParam));
        // The system moves the window while the button is held on a caption.
        return answer == KHT_CAPTION ? HTCAPTION : HTCLIENT;
    }
    case WM_NCMOUSEMOVE:
        Deliver(*state, KWM_NCMOUSEMOVE, 0, WindowPixels(window, lParam));
        return 0;
    case WM_NCLBUTTONDBLCLK:
        // A popup has nothing to maximise; the second press is no new drag.
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        Deliver(*state, message, 0, WindowPixels(window, lParam));
        return 0;
    case WM_CAPTURECHANGED:
        Deliver(*state, KWM_CAPTURECHANGED, 0, lParam);
        return 0;
    case WM_KEYDOWN: {
        // Bit 30 says the key was already down. A held Enter thus acts once, and its repeats are
        // swallowed rather than passed to the system.
        const bool repeated = (lParam & (1 << 30)) != 0;
        if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_TAB || wParam == VK_SPACE) {
            if (!repeated) {
                Deliver(*state, KWM_KEYDOWN, wParam, GetKeyState(VK_SHIFT) < 0 ? KKEY_SHIFT : 0);
            }
            return 0;
        }
        break;
    }
    case WM_CLOSE:
        // A request: the handler decides, and a disabled window takes none.
        if (IsWindowEnabled(window)) {
            Deliver(*state, KWM_CLOSE);
        }
        // The default handling would destroy the window, so the message ends here.
        return 0;
    case WM_TIMER:
        Deliver(*state, KWM_TIMER, wParam);
        IdlePassWhileMoving(*state);
        return 0;
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
        state->moving = message == WM_ENTERSIZEMOVE;
        break;
    case WM_MOVE: {
        RECT rect;
        GetWindowRect(window, &rect);
        // The first move has no earlier corner to measure from, so it leaves the panes alone;
        // later ones shift the panes before the handler hears of the move.
        if (state->positioned) {
            MovePanes(window, rect.left - state->lastPosition.x, rect.top - state->lastPosition.y);
        }
        state->lastPosition = {rect.left, rect.top};
        state->positioned = true;
        const double ratio = RatioOf(window);
        Deliver(*state, KWM_MOVE, 0,
                MakePointParam(DeviceToWindow(rect.left, ratio), DeviceToWindow(rect.top, ratio)));
        return 0;
    }
    case WM_DPICHANGED: {
        // The same frame at the new monitor's ratio now, the next one composed for it.
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        // Only the suggested corner is taken, since ShowFrame sets the size. The resulting WM_MOVE
        // brings the panes along.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowFrame(window, state->frame, state->frameScale);
        Deliver(*state, KWM_NULL);
        return 0;
    }
    case WM_DESTROY:
        Deliver(*state, KWM_DESTROY);
        return 0;
    case WM_NCDESTROY:
        // The system may destroy the window by itself, with its owner for instance. Clearing
        // state->window keeps the destructor from destroying it a second time.
        SetMessageHandler(window, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        state->window = nullptr;
        state->handler = nullptr;
        break;
    case WM_NULL:
    case WM_COMMAND: {
        const intptr_t result = Deliver(*state, message, wParam, lParam);
        IdlePassWhileMoving(*state);
        return result;
    }
    default:
        // The program's own messages: WM_BRING_TO_FRONT, the panes' notices.
        if (message >= WM_USER && message < 0xC000) {
            const intptr_t result = Deliver(*state, message, wParam, lParam);
            IdlePassWhileMoving(*state);
            return result;
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterSkinClass() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        // Without CS_DBLCLKS a second quick press would arrive as WM_LBUTTONDOWN, not as
        // WM_LBUTTONDBLCLK.
        windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        windowClass.lpfnWndProc = SkinWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
        windowClass.hbrBackground =
            reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        windowClass.lpszClassName = kClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    return registered;
}

class CWin32SkinWindow : public CSkinWindow {
public:
    explicit CWin32SkinWindow(CWindowMessageHandler* handler) { state.handler = handler; }
    ~CWin32SkinWindow() override {
        // The handler may be going too: nothing of the destruction reaches it.
        state.handler = nullptr;
        // DestroyWindow runs WM_DESTROY and WM_NCDESTROY before it returns, while the state they
        // use is still alive.
        if (state.window) {
            SetMessageHandler(state.window, nullptr);
            DestroyWindow(state.window);
        }
    }

    bool Make(HWND owner, const std::u16string& title) {
        const std::wstring text(title.begin(), title.end());
        // The window keeps the address of state, so this object must not move in memory while the
        // window lives.
        CreateWindowExW(WS_EX_LAYERED, kClassName, text.c_str(), WS_POPUP, CW_USEDEFAULT,
                        CW_USEDEFAULT, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), &state);
        // WM_NCCREATE has filled this in during the call, and WM_NCDESTROY empties it again if
        // creation fails later.
        return state.window != nullptr;
    }

    WindowHandle Handle() const override { return FromHwnd(state.window); }

    void Present(const CFrame& frame, int32_t scale) override {
        state.frame = frame;
        state.frameScale = scale < 1 ? 1 : scale;
        if (state.window) {
            ShowFrame(state.window, state.frame, state.frameScale);
        }
    }
    const CFrame& PresentedFrame() const override { return state.frame; }
    int32_t PresentedScale() const override { return state.frameScale; }
    double DevicePixelRatio() const override { return state.window ? RatioOf(state.window) : 1.0; }

    void SetCapture() override {
        if (state.window) {
            ::SetCapture(state.window);
        }
    }
    void ReleaseCapture() override {
        // The system sends WM_CAPTURECHANGED, which the handler takes.
        if (HasCapture()) {
            ::ReleaseCapture();
        }
    }
    // GetCapture gives null when nothing has the capture, so without the first test a missing
    // window would seem to hold it.
    bool HasCapture() const override { return state.window && GetCapture() == state.window; }

    void SetTimer(uintptr_t id, int ms) override {
        // A negative delay cast to UINT would become a very long one, so anything below 1 becomes
        // 1.
        if (state.window) {
            ::SetTimer(state.window, id, static_cast<UINT>(ms < 1 ? 1 : ms), nullptr);
        }
    }
    void KillTimer(uintptr_t id) override {
        if (state.window) {
            ::KillTimer(state.window, id);
        }
    }

    Point Position() const override {
        RECT rect{};
        if (state.window) {
            GetWindowRect(state.window, &rect);
        }
        const double ratio = DevicePixelRatio();
        return {DeviceToWindow(rect.left, ratio), DeviceToWindow(rect.top, ratio)};
    }
    void Move(Point topLeft) override {
        if (state.window) {
            const double ratio = DevicePixelRatio();
            SetWindowPos(state.window, nullptr, WindowToDevice(topLeft.x, ratio),
                         WindowToDevice(topLeft.y, ratio), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    Point ScreenToWindow(Point screen) const override {
        if (!state.window) {
            return screen;
        }
        const double ratio = DevicePixelRatio();
        // The system call works in device pixels: at ratio 1.5 with the corner at 150, screen 300
        // becomes 450, then 300 in the client area, then 200.
        POINT point{WindowToDevice(screen.x, ratio), WindowToDevice(screen.y, ratio)};
        ScreenToClient(state.window, &point);
        return {DeviceToWindow(point.x, ratio), DeviceToWindow(point.y, ratio)};
    }

    void Show() override {
        if (state.window) {
            ShowWindow(state.window, SW_SHOW);
            SetWindowPos(state.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
    }
    void Raise() override {
        if (!state.window) {
            return;
        }
        // SW_SHOW alone would leave a minimised window minimised.
        if (IsIconic(state.window)) {
            ShowWindow(state.window, SW_RESTORE);
        }
        Show();
    }
    void Activate() override {
        if (state.window) {
            SetForegroundWindow(state.window);
            SetActiveWindow(state.window);
            SetFocus(state.window);
        }
    }
    void Dismiss() override {
        if (!state.window) {
            return;
        }
        // The handler is cut off first so that hiding sends it nothing. state.window stays set
        // until the posted message is handled, so the destructor still finds the window if it
        // comes first.
        state.handler = nullptr;
        SetMessageHandler(state.window, nullptr);
        ShowWindow(state.window, SW_HIDE);
        PostMessageW(state.window, DismissMessage(), 0, 0);
    }

private:
    WindowState state;
};

} // namespace

std::unique_ptr<CSkinWindow> CSkinWindow::Create(CWindowMessageHandler* handler, WindowHandle owner,
                                                 const std::u16string& title) {
    if (!RegisterSkinClass()) {
        return nullptr;
    }
    auto window = std::make_unique<CWin32SkinWindow>(handler);
    const HWND ownerWindow = owner && IsWindow(ToHwnd(owner)) ? ToHwnd(owner) : nullptr;
    if (!window->Make(ownerWindow, title)) {
        return nullptr;
    }
    return window;
}

bool CSkinWindow::Exists(WindowHandle window) {
    return window && IsWindow(ToHwnd(window));
}

void CSkinWindow::SetEnabled(WindowHandle window, bool enabled) {
    if (Exists(window)) {
        EnableWindow(ToHwnd(window), enabled ? TRUE : FALSE);
    }
}

bool CSkinWindow::IsEnabled(WindowHandle window) {
    return Exists(window) && IsWindowEnabled(ToHwnd(window));
}

bool CSkinWindow::IsOnScreen(WindowHandle window) {
    // A minimised window still counts as visible to IsWindowVisible, hence the last test.
    return Exists(window) && IsWindowVisible(ToHwnd(window)) && !IsIconic(ToHwnd(window));
}

Rect CSkinWindow::ScreenFrame(WindowHandle window) {
    RECT rect{};
    if (!Exists(window) || !GetWindowRect(ToHwnd(window), &rect)) {
        return {};
    }
    return ToWindowRect(rect, RatioOf(ToHwnd(window)));
}

Rect CSkinWindow::WorkArea(WindowHandle window) {
    const HWND handle = Exists(window) ? ToHwnd(window) : nullptr;
    // Without a live window this is the primary monitor, which holds the point (0,0), and RatioOf
    // below then takes the system's DPI.
    const HMONITOR monitor = handle ? MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST)
                                    : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!monitor || !GetMonitorInfoW(monitor, &info)) {
        return {};
    }
    return ToWindowRect(info.rcWork, RatioOf(handle));
}
