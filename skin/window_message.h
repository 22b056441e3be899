#pragma once

#include "window_handle.h"

#include <cstdint>

// Message numbers of the windows. The toolkit's input translation, the browser
// panes and the derived windows all speak through these. The values are the
// Windows ones; the names carry a K so that they never meet the Windows
// headers' macros of the same numbers.
constexpr uint32_t KWM_NULL = 0x0000;
constexpr uint32_t KWM_DESTROY = 0x0002;
constexpr uint32_t KWM_MOVE = 0x0003;
constexpr uint32_t KWM_PAINT = 0x000F;
constexpr uint32_t KWM_CLOSE = 0x0010;
constexpr uint32_t KWM_ERASEBKGND = 0x0014;
constexpr uint32_t KWM_NCHITTEST = 0x0084;
constexpr uint32_t KWM_NCMOUSEMOVE = 0x00A0;
constexpr uint32_t KWM_KEYDOWN = 0x0100;
constexpr uint32_t KWM_COMMAND = 0x0111;
constexpr uint32_t KWM_TIMER = 0x0113;
constexpr uint32_t KWM_SYSTIMER = 0x0118;
constexpr uint32_t KWM_MOUSEMOVE = 0x0200;
constexpr uint32_t KWM_LBUTTONDOWN = 0x0201;
constexpr uint32_t KWM_LBUTTONUP = 0x0202;
constexpr uint32_t KWM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t KWM_CAPTURECHANGED = 0x0215;
constexpr uint32_t KWM_USER = 0x0400;
constexpr uint32_t WM_BRING_TO_FRONT = KWM_USER + 14;
constexpr uint32_t WM_PANE_LOADED = 0x0700;
constexpr uint32_t WM_PANE_CLICKED = 0x0701;

// Virtual keys of KWM_KEYDOWN (wParam); the windows look at these only.
constexpr uintptr_t KVK_RETURN = 0x0D;
constexpr uintptr_t KVK_ESCAPE = 0x1B;
constexpr uintptr_t KVK_TAB = 0x09;
constexpr uintptr_t KVK_SPACE = 0x20;
// KWM_KEYDOWN's lParam: set when Shift was held, and when a pane's page had
// the keyboard and passed the key on.
constexpr intptr_t KKEY_SHIFT = 0x1;
constexpr intptr_t KKEY_FROM_PANE = 0x2;

// Hit-test answers.
constexpr intptr_t KHT_CLIENT = 1;
constexpr intptr_t KHT_CAPTION = 2;

// Point parameters pack two signed 16-bit coordinates, x in the low half.
constexpr intptr_t MakePointParam(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                 static_cast<uint16_t>(x));
}
constexpr int PointParamX(intptr_t lParam) {
    return static_cast<int16_t>(static_cast<uint16_t>(lParam & 0xFFFF));
}
constexpr int PointParamY(intptr_t lParam) {
    return static_cast<int16_t>(static_cast<uint16_t>((lParam >> 16) & 0xFFFF));
}

// Receives the messages of one window. Derived windows override and pass what
// they do not handle on to their base's handler.
class CWindowMessageHandler {
public:
    virtual intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

protected:
    ~CWindowMessageHandler() = default;
};

// Queues a message for window's thread; safe from any thread. A window that is
// gone by the time the message is delivered drops it, and so does a handle of
// a window that is already gone.
void PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam = 0,
                       intptr_t lParam = 0);
template <typename T>
void PostWindowMessage(T* notAHandle, uint32_t message, uintptr_t wParam = 0,
                       intptr_t lParam = 0) = delete;

// Calls window's handler at once and returns its answer (0 when it has none).
// User-interface thread only.
intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam = 0,
                           intptr_t lParam = 0);
template <typename T>
intptr_t SendWindowMessage(T* notAHandle, uint32_t message, uintptr_t wParam = 0,
                           intptr_t lParam = 0) = delete;
