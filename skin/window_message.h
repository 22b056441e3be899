#pragma once

#include <QEvent>
#include <QWidget>

#include <cstdint>

// Message numbers of the windows. The toolkit's input translation, the
// browser panes and the derived windows all speak through these.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_NCMOUSEMOVE = 0x00A0;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_SYSTIMER = 0x0118;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_BRING_TO_FRONT = WM_USER + 14;
constexpr uint32_t WM_PANE_LOADED = 0x0700;
constexpr uint32_t WM_PANE_CLICKED = 0x0701;

// Virtual keys of WM_KEYDOWN (wParam); the windows look at these only.
constexpr uintptr_t VK_RETURN = 0x0D;
constexpr uintptr_t VK_ESCAPE = 0x1B;

// Hit-test answers.
constexpr intptr_t HTCLIENT = 1;
constexpr intptr_t HTCAPTION = 2;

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

// A posted message: delivered by the target's event loop to its handler.
class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);
    static QEvent::Type EventType();

    const uint32_t message;
    const uintptr_t wParam;
    const intptr_t lParam;
};

// A window whose posted and sent messages go to one handler. The widget is the
// window handle of skinned windows and panes.
class CMessageWidget : public QWidget {
public:
    explicit CMessageWidget(CWindowMessageHandler* handler, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = {});
    CWindowMessageHandler* Handler() const { return handler; }
    // After this no message reaches the handler (used while it is destroyed).
    void DetachHandler() { handler = nullptr; }

protected:
    bool event(QEvent* event) override;

private:
    CWindowMessageHandler* handler;
};

// Queues a message for window's thread; safe from any thread. A window that is
// gone by the time the message is delivered drops it.
void PostWindowMessage(QWidget* window, uint32_t message, uintptr_t wParam = 0,
                       intptr_t lParam = 0);

// Calls window's handler at once and returns its answer (0 when it has none).
// User-interface thread only.
intptr_t SendWindowMessage(QWidget* window, uint32_t message, uintptr_t wParam = 0,
                           intptr_t lParam = 0);
