#include "skin_widget.h"

#include "message_loop.h"
#include "skin_image.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {

// Messages that do not ask for an idle pass when they are dispatched.
bool ArmsIdlePass(uint32_t message) {
    return message != WM_MOUSEMOVE && message != WM_NCMOUSEMOVE && message != WM_PAINT &&
           message != WM_SYSTIMER;
}

intptr_t PointParam(QPoint point) {
    return MakePointParam(point.x(), point.y());
}

// The virtual key of a key the windows react to; 0 for the others.
uintptr_t VirtualKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    default:
        return 0;
    }
}

} // namespace

CSkinWidget::CSkinWidget(CWindowMessageHandler* handler, bool owned)
    : CMessageWidget(handler, nullptr,
                     (owned ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

CSkinWidget::~CSkinWidget() = default;

void CSkinWidget::Present(const QImage& composed) {
    frame = composed;
    if (size() != frame.size()) {
        setFixedSize(frame.size());
    }
    // Pixels with alpha 0 are not part of the window: no drawing, no input.
    // The outline rarely changes, and setting it costs a round trip to the server.
    const QRegion shape = RegionFromAlpha(frame, frame.width(), frame.height()).ToQRegion();
    if (shape != mask()) {
        setMask(shape);
    }
    if (isVisible()) {
        repaint();
    }
}

void CSkinWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), frame);
}

void CSkinWidget::SetCapture() {
    captured = true;
}

void CSkinWidget::ReleaseCapture() {
    if (captured) {
        captured = false;
        SendWindowMessage(this, WM_CAPTURECHANGED);
    }
}

void CSkinWidget::LoseCapture() {
    if (captured) {
        captured = false;
        SendWindowMessage(this, WM_CAPTURECHANGED);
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
    SendWindowMessage(this, WM_TIMER, it->second);
    ArmIdlePass();
}

bool CSkinWidget::IsCaption(QPoint globalPoint) {
    return SendWindowMessage(this, WM_NCHITTEST, 0, PointParam(globalPoint)) == HTCAPTION;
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
    const QPoint global = event->globalPosition().toPoint();
    if (!captured && IsCaption(global)) {
        BeginDrag(global);
    } else {
        SendWindowMessage(this, WM_LBUTTONDOWN, 0, PointParam(event->position().toPoint()));
    }
    ArmIdlePass();
}

void CSkinWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The second press of a double click: a message of its own, which skinned
    // windows ignore, so a double click on a button gives one command.
    if (captured || !IsCaption(event->globalPosition().toPoint())) {
        SendWindowMessage(this, WM_LBUTTONDBLCLK, 0, PointParam(event->position().toPoint()));
    }
    ArmIdlePass();
}

void CSkinWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (dragging) {
        dragging = false;
    } else if (captured || !IsCaption(event->globalPosition().toPoint())) {
        SendWindowMessage(this, WM_LBUTTONUP, 0, PointParam(event->position().toPoint()));
    }
    ArmIdlePass();
}

void CSkinWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (dragging) {
        move(global - dragOffset);
        return;
    }
    if (!captured && IsCaption(global)) {
        SendWindowMessage(this, WM_NCMOUSEMOVE, 0, PointParam(global));
    } else {
        SendWindowMessage(this, WM_MOUSEMOVE, 0, PointParam(event->position().toPoint()));
    }
}

void CSkinWidget::moveEvent(QMoveEvent* event) {
    SendWindowMessage(this, WM_MOVE, 0, PointParam(event->pos()));
    CMessageWidget::moveEvent(event);
}

void CSkinWidget::closeEvent(QCloseEvent* event) {
    // The system's close command is a request; the handler decides.
    event->ignore();
    if (!isEnabled()) {
        return;
    }
    SendWindowMessage(this, WM_CLOSE);
    ArmIdlePass();
}

void CSkinWidget::keyPressEvent(QKeyEvent* event) {
    const uintptr_t key = VirtualKey(event->key());
    if (key != 0 && !event->isAutoRepeat()) {
        SendWindowMessage(this, WM_KEYDOWN, key);
    }
}

bool CSkinWidget::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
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
        if (message == WM_CLOSE && !isEnabled()) {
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
