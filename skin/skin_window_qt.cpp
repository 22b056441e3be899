#include "skin_window.h"

#include "accessible_source.h"
#include "activation_token.h"
#include "message_loop.h"
#include "picture_qt.h"
#include "region.h"
#include "skin_accessible_qt.h"
#include "window_message_qt.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Messages that do not ask for an idle pass when they are dispatched.
bool ArmsIdlePass(uint32_t message) {
    return message != KWM_MOUSEMOVE && message != KWM_NCMOUSEMOVE && message != KWM_PAINT &&
           message != KWM_SYSTIMER;
}

// The window pixel under a position: above 1x the pointer lands between window
// pixels, and a device pixel belongs to the window pixel that holds it.
QPoint WindowPixel(QPointF position) {
    return {static_cast<int>(std::floor(position.x())), static_cast<int>(std::floor(position.y()))};
}

intptr_t PointParam(QPoint point) {
    return MakePointParam(point.x(), point.y());
}

// The virtual key of a key the windows react to; 0 for the others.
uintptr_t VirtualKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KVK_RETURN;
    case Qt::Key_Escape:
        return KVK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return KVK_TAB;
    case Qt::Key_Space:
        return KVK_SPACE;
    default:
        return 0;
    }
}

Rect ToRect(const QRect& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// A frameless, per-pixel-alpha top-level widget.
class CSkinWidget : public CMessageWidget {
public:
    CSkinWidget(CWindowMessageHandler* handler, bool owned)
        : CMessageWidget(handler, nullptr,
                         (owned ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
    }

    void Present(const CFrame& composed, int32_t scale);
    const CFrame& PresentedFrame() const { return frame; }
    int32_t PresentedScale() const { return frameScale; }

    void SetCapture() { captured = true; }
    // Takes the keyboard back from a pane inside the window.
    void TakeKeyboard();
    void ReleaseCapture();
    bool HasCapture() const { return captured; }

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
    // The screen point of the window pixel under the pointer.
    QPoint ScreenPixel(const QMouseEvent* event) const {
        return mapToGlobal(WindowPixel(event->position()));
    }
    void LoseCapture();
    void BeginDrag(QPoint globalPoint);

    CFrame frame;
    int32_t frameScale = 1;
    QImage shown; // frame as the painter draws it
    bool captured = false;
    bool dragging = false; // moving the window ourselves (X11, or no system move)
    QPoint dragOffset;
    std::map<int, uintptr_t> timers; // Qt timer id -> window timer id
};

void CSkinWidget::Present(const CFrame& composed, int32_t scale) {
    frame = composed;
    frameScale = std::max(1, scale);
    shown = ToQImage(frame);
    const QSize size(frame.Width() / frameScale, frame.Height() / frameScale);
    const double ratio = devicePixelRatioF();
    if (frameScale > 1 && ratio > 1.0 && std::abs(ratio - frameScale) > 0.01) {
        // Between 1x and 2x (1.5x): the 2x frame filtered down once here, so
        // the paint is one pixel to one pixel.
        shown = shown.scaled(QSize(static_cast<int>(std::lround(size.width() * ratio)),
                                   static_cast<int>(std::lround(size.height() * ratio))),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        shown.setDevicePixelRatio(ratio);
    } else {
        shown.setDevicePixelRatio(frameScale);
    }
    if (this->size() != size) {
        setFixedSize(size);
    }
    // Pixels with alpha 0 are not part of the window: no drawing, no input.
    // The outline rarely changes, and setting it costs a round trip to the server.
    const QRegion shape = ToQRegion(RegionFromAlpha(frame, frameScale));
    if (shape != mask()) {
        setMask(shape);
    }
    if (isVisible()) {
        repaint();
    }
    AnnounceAccessibleChanges(this);
}

void CSkinWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Only a frame of another ratio than the screen's is resampled here.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, frameScale > 1);
    painter.drawImage(QPoint(0, 0), shown);
}

void CSkinWidget::ReleaseCapture() {
    if (captured) {
        captured = false;
        SendWindowMessage(Handle(), KWM_CAPTURECHANGED);
    }
}

void CSkinWidget::LoseCapture() {
    if (captured) {
        captured = false;
        SendWindowMessage(Handle(), KWM_CAPTURECHANGED);
        ArmIdlePass();
    }
}

void CSkinWidget::SetWindowTimer(uintptr_t id, int ms) {
    KillWindowTimer(id);
    const int timer = startTimer(ms);
    if (timer != 0) {
        timers[timer] = id;
    }
}

void CSkinWidget::KillWindowTimer(uintptr_t id) {
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->second == id) {
            killTimer(it->first);
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

void CSkinWidget::timerEvent(QTimerEvent* event) {
    const auto it = timers.find(event->timerId());
    if (it == timers.end()) {
        CMessageWidget::timerEvent(event);
        return;
    }
    SendWindowMessage(Handle(), KWM_TIMER, it->second);
    ArmIdlePass();
}

bool CSkinWidget::IsCaption(QPoint globalPoint) {
    return SendWindowMessage(Handle(), KWM_NCHITTEST, 0, PointParam(globalPoint)) == KHT_CAPTION;
}

void CSkinWidget::BeginDrag(QPoint globalPoint) {
    // On X11 the window follows the pointer by its own moves: a window
    // manager's move tells the window where it is only when the move is over,
    // so the panes would stay behind until then.
    QWindow* window = windowHandle();
    if (QGuiApplication::platformName() != QLatin1String("xcb") && window &&
        window->startSystemMove()) {
        return;
    }
    dragging = true;
    dragOffset = globalPoint - pos();
}

void CSkinWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (!captured && IsCaption(ScreenPixel(event))) {
        BeginDrag(event->globalPosition().toPoint());
    } else {
        SendWindowMessage(Handle(), KWM_LBUTTONDOWN, 0, PointParam(WindowPixel(event->position())));
    }
    ArmIdlePass();
}

void CSkinWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The second press of a double click: a message of its own, which skinned
    // windows ignore, so a double click on a button gives one command.
    if (captured || !IsCaption(ScreenPixel(event))) {
        SendWindowMessage(Handle(), KWM_LBUTTONDBLCLK, 0,
                          PointParam(WindowPixel(event->position())));
    }
    ArmIdlePass();
}

void CSkinWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (dragging) {
        dragging = false;
    } else if (captured || !IsCaption(ScreenPixel(event))) {
        SendWindowMessage(Handle(), KWM_LBUTTONUP, 0, PointParam(WindowPixel(event->position())));
    }
    ArmIdlePass();
}

void CSkinWidget::mouseMoveEvent(QMouseEvent* event) {
    if (dragging) {
        move(event->globalPosition().toPoint() - dragOffset);
        return;
    }
    const QPoint global = ScreenPixel(event);
    if (!captured && IsCaption(global)) {
        SendWindowMessage(Handle(), KWM_NCMOUSEMOVE, 0, PointParam(global));
    } else {
        SendWindowMessage(Handle(), KWM_MOUSEMOVE, 0, PointParam(WindowPixel(event->position())));
    }
}

void CSkinWidget::moveEvent(QMoveEvent* event) {
    SendWindowMessage(Handle(), KWM_MOVE, 0, PointParam(event->pos()));
    CMessageWidget::moveEvent(event);
}

void CSkinWidget::closeEvent(QCloseEvent* event) {
    // The system's close command is a request; the handler decides.
    event->ignore();
    if (!isEnabled()) {
        return;
    }
    SendWindowMessage(Handle(), KWM_CLOSE);
    ArmIdlePass();
}

void CSkinWidget::TakeKeyboard() {
    // Activating the window leaves the keyboard where it was inside it, and a
    // pane's web view keeps it; the window's own keys need the window itself.
    if (QWidget* focus = focusWidget(); focus && focus != this) {
        setFocus(Qt::OtherFocusReason);
    }
}

void CSkinWidget::keyPressEvent(QKeyEvent* event) {
    const uintptr_t key = VirtualKey(event->key());
    if (key != 0 && !event->isAutoRepeat()) {
        const bool shift =
            event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) != 0;
        SendWindowMessage(Handle(), KWM_KEYDOWN, key, shift ? KKEY_SHIFT : 0);
    }
}

bool CSkinWidget::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        ArmIdlePass();
        // Tab is the skin's focus key, not the widgets' focus chain.
        if (const int key = static_cast<QKeyEvent*>(event)->key();
            key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
        break;
    case QEvent::KeyRelease:
        ArmIdlePass();
        break;
    case QEvent::ScreenChangeInternal:
        // Another screen may have another pixel ratio: the next frame follows it.
        ArmIdlePass();
        break;
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        LoseCapture();
        dragging = false;
        break;
    default:
        break;
    }
    if (event->type() == CWindowMessageEvent::EventType()) {
        const uint32_t message = static_cast<CWindowMessageEvent*>(event)->message;
        // A disabled window takes no input, and a close request is input: while
        // a nested run owns this window, closing it would end the wrong run
        // and leave the process without a window. Its panes post theirs here.
        if (message == KWM_CLOSE && !isEnabled()) {
            return true;
        }
        const bool handled = CMessageWidget::event(event);
        if (ArmsIdlePass(message)) {
            ArmIdlePass();
        }
        return handled;
    }
    return CMessageWidget::event(event);
}

class CQtSkinWindow : public CSkinWindow {
public:
    explicit CQtSkinWindow(CSkinWidget* widget) : widget(widget) {}
    ~CQtSkinWindow() override {
        if (widget) {
            widget->DetachHandler();
            SetAccessibleSource(widget.data(), nullptr);
            delete widget.data();
        }
    }

    WindowHandle Handle() const override { return widget ? widget->Handle() : nullptr; }
    void Present(const CFrame& frame, int32_t scale) override {
        if (widget) {
            widget->Present(frame, scale);
        }
    }
    const CFrame& PresentedFrame() const override {
        static const CFrame none;
        return widget ? widget->PresentedFrame() : none;
    }
    int32_t PresentedScale() const override { return widget ? widget->PresentedScale() : 1; }
    double DevicePixelRatio() const override { return widget ? widget->devicePixelRatioF() : 1.0; }
    void SetCapture() override {
        if (widget) {
            widget->SetCapture();
        }
    }
    void ReleaseCapture() override {
        if (widget) {
            widget->ReleaseCapture();
        }
    }
    bool HasCapture() const override { return widget && widget->HasCapture(); }
    void SetTimer(uintptr_t id, int ms) override {
        if (widget) {
            widget->SetWindowTimer(id, ms);
        }
    }
    void KillTimer(uintptr_t id) override {
        if (widget) {
            widget->KillWindowTimer(id);
        }
    }
    Point Position() const override {
        const QPoint at = widget ? widget->geometry().topLeft() : QPoint();
        return {at.x(), at.y()};
    }
    void Move(Point topLeft) override {
        if (widget) {
            widget->move(topLeft.x, topLeft.y);
        }
    }
    Point ScreenToWindow(Point screen) const override {
        const QPoint at =
            widget ? widget->mapFromGlobal(QPoint(screen.x, screen.y)) : QPoint(screen.x, screen.y);
        return {at.x(), at.y()};
    }
    void Show() override {
        if (widget) {
            widget->show();
            widget->raise();
        }
    }
    void Raise() override {
        if (!widget) {
            return;
        }
        if (widget->isMinimized()) {
            widget->showNormal();
        }
        widget->show();
        widget->raise();
    }
    void Activate() override {
        if (!widget) {
            return;
        }
        // A Wayland compositor gives the focus to a window that is not already
        // the program's only with a token it issued; the toolkit presents the
        // one in the environment with its next activation request.
        const std::string token = TakeActivationToken();
        if (!token.empty() &&
            QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
        }
        widget->activateWindow();
        widget->TakeKeyboard();
    }
    void Dismiss() override {
        if (!widget) {
            return;
        }
        widget->DetachHandler();
        SetAccessibleSource(widget.data(), nullptr);
        widget->hide();
        // It may be inside one of its own event handlers right now.
        widget->deleteLater();
    }

private:
    QPointer<CSkinWidget> widget;
};

} // namespace

std::unique_ptr<CSkinWindow> CSkinWindow::Create(CWindowMessageHandler* handler, WindowHandle owner,
                                                 const std::u16string& title) {
    QWidget* ownerWidget = WidgetFromHandle(owner);
    auto* widget = new CSkinWidget(handler, ownerWidget != nullptr);
    SetAccessibleSource(widget, dynamic_cast<CAccessibleSource*>(handler));
    auto window = std::make_unique<CQtSkinWindow>(widget);
    widget->setWindowTitle(QString::fromStdU16String(title));
    if (!widget->winId()) {
        return nullptr;
    }
    // Owned, not a child: disabling the owner must not disable this window.
    if (ownerWidget && widget->windowHandle() && ownerWidget->winId() &&
        ownerWidget->windowHandle()) {
        widget->windowHandle()->setTransientParent(ownerWidget->windowHandle());
    }
    return window;
}

bool CSkinWindow::Exists(WindowHandle window) {
    return WidgetFromHandle(window) != nullptr;
}

void CSkinWindow::SetEnabled(WindowHandle window, bool enabled) {
    if (QWidget* widget = WidgetFromHandle(window)) {
        widget->setEnabled(enabled);
    }
}

bool CSkinWindow::IsEnabled(WindowHandle window) {
    QWidget* widget = WidgetFromHandle(window);
    return widget && widget->isEnabled();
}

bool CSkinWindow::IsOnScreen(WindowHandle window) {
    QWidget* widget = WidgetFromHandle(window);
    return widget && widget->isVisible() && !widget->isMinimized();
}

Rect CSkinWindow::ScreenFrame(WindowHandle window) {
    QWidget* widget = WidgetFromHandle(window);
    return widget ? ToRect(widget->frameGeometry()) : Rect{};
}

Rect CSkinWindow::WorkArea(WindowHandle window) {
    QWidget* widget = WidgetFromHandle(window);
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? ToRect(screen->availableGeometry()) : Rect{};
}
