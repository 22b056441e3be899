#pragma once

#include "window_message.h"

#include <QImage>
#include <QPoint>

#include <map>

// The platform window of a skinned window: a frameless, per-pixel-alpha
// top-level widget that shows the last presented frame, takes input only where
// the frame is not transparent, and turns Qt's input into window messages for
// its handler (hit test first, then client or non-client mouse messages; Enter
// and Esc as WM_KEYDOWN). While disabled it drops close requests, the system's
// and posted ones alike.
class CSkinWidget : public CMessageWidget {
public:
    // An owned window stays above its owner: the window system learns whose
    // dialog it is, so raising the owner (which takes no input meanwhile)
    // cannot bury it.
    CSkinWidget(CWindowMessageHandler* handler, bool owned);
    ~CSkinWidget() override;

    // Takes frame as the window's content, size and outline.
    void Present(const QImage& frame);
    const QImage& PresentedFrame() const { return frame; }

    // The mouse capture: while set, every mouse message goes to this window's
    // client handling. Releasing it sends WM_CAPTURECHANGED.
    void SetCapture();
    void ReleaseCapture();
    bool HasCapture() const { return captured; }

    // WM_TIMER with wParam id every ms milliseconds; setting an id again restarts it.
    void SetWindowTimer(uintptr_t id, int ms);
    void KillWindowTimer(uintptr_t id);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    bool IsCaption(QPoint globalPoint);
    void LoseCapture();
    void BeginDrag(QPoint globalPoint);

    QImage frame;
    bool captured = false;
    bool dragging = false; // moving the window ourselves (X11, or no system move)
    QPoint dragOffset;
    std::map<int, uintptr_t> timers; // Qt timer id -> window timer id
};
