#pragma once

#include "frame.h"
#include "geometry.h"
#include "window_handle.h"
#include "window_message.h"

#include <cstdint>
#include <memory>
#include <string>

// The platform window of a skinned window: frameless, per-pixel alpha, it
// shows the last presented frame and takes input only where the frame is not
// transparent. It turns the platform's input into window messages for its
// handler: the hit test first, then client or non-client mouse messages,
// Enter, Esc, Space and Tab (Shift+Tab with KKEY_SHIFT) as KWM_KEYDOWN, the
// system's close command as KWM_CLOSE. A press where the hit test answers
// caption drags the window, and the panes over it (child windows, or owned
// windows that are no skinned windows) keep their offset from its corner.
// While disabled it drops close requests, the system's and posted ones alike. It offers the handler's controls to
// assistive technology when the handler is also a CAccessibleSource.
class CSkinWindow {
public:
    // A hidden window titled title whose messages go to handler; an owned
    // window stays above its owner, so raising the owner (which takes no input
    // meanwhile) cannot bury it. nullptr when the platform cannot make it.
    static std::unique_ptr<CSkinWindow> Create(CWindowMessageHandler* handler, WindowHandle owner,
                                               const std::u16string& title);
    // The platform window goes with this object, at once.
    virtual ~CSkinWindow() = default;

    virtual WindowHandle Handle() const = 0;

    // Takes frame as the window's content, size and outline; the frame holds
    // scale device pixels per window pixel, so the window is its size divided
    // by scale. A frame of another ratio than the screen's is resampled.
    virtual void Present(const CFrame& frame, int32_t scale = 1) = 0;
    virtual const CFrame& PresentedFrame() const = 0;
    virtual int32_t PresentedScale() const = 0;
    // Device pixels per window pixel of the screen the window is on.
    virtual double DevicePixelRatio() const = 0;

    // The mouse capture: while set, every mouse message goes to this window's
    // client handling. Releasing it sends KWM_CAPTURECHANGED.
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual bool HasCapture() const = 0;

    // KWM_TIMER with wParam id every ms milliseconds; setting an id again restarts it.
    virtual void SetTimer(uintptr_t id, int ms) = 0;
    virtual void KillTimer(uintptr_t id) = 0;

    // Where the window's content begins on the screen, and moving the window there.
    virtual Point Position() const = 0;
    virtual void Move(Point topLeft) = 0;
    virtual Point ScreenToWindow(Point screen) const = 0;

    virtual void Show() = 0;
    // Restores the window if minimised, shows it and raises it above the others.
    virtual void Raise() = 0;
    // Makes it the window that takes the keyboard, with the activation token
    // offered last (OfferActivationToken), if any.
    virtual void Activate() = 0;

    // Hides the window and lets go of its handler; the platform window itself
    // goes once the handler that called this has returned, or with this
    // object, whichever comes first.
    virtual void Dismiss() = 0;

    // Any window of the program by its handle; a null or stale handle reads
    // as disabled, hidden and empty and ignores changes.
    static bool Exists(WindowHandle window);
    static void SetEnabled(WindowHandle window, bool enabled);
    static bool IsEnabled(WindowHandle window);
    // Shown and not minimised.
    static bool IsOnScreen(WindowHandle window);
    // The window's outer frame on the screen.
    static Rect ScreenFrame(WindowHandle window);
    // The usable area of the screen that window is on, or of the primary
    // screen for a null window; empty when there is no screen.
    static Rect WorkArea(WindowHandle window);
};
