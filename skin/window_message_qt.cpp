/*
 * Gives each CMessageWidget a numbered handle and carries messages to its handler over Qt. The
 * constructor enters the widget in a table behind a mutex and the destructor takes it out, so a
 * handle is a number to look up, not a pointer. PostWindowMessage finds the widget and queues an
 * event that event() unwraps later; SendWindowMessage finds it the same way but calls the handler
 * at once and returns its answer.
 */
#include "window_message_qt.h"

#include <QCoreApplication>

#include <mutex>
#include <unordered_map>

namespace {

// Handles are numbers handed out once each, so a stale handle finds nothing.
// Posting looks its target up and posts under the same lock that a widget
// takes to leave, so a post never reaches a widget that is being destroyed.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, CMessageWidget*> widgets;
    // The last number handed out; it counts up before use, so handles start at 1 and 0 stays null.
    uintptr_t last = 0;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

uintptr_t Key(WindowHandle window) {
    return reinterpret_cast<uintptr_t>(window);
}

} // namespace

CWindowMessageEvent::CWindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
    : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}

QEvent::Type CWindowMessageEvent::EventType() {
    // Static, as a second registration would give another number and event() would miss the events
    // posted under the first.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CMessageWidget::CMessageWidget(CWindowMessageHandler* handler, QWidget* parent,
                               Qt::WindowFlags flags)
    : QWidget(parent, flags), handler(handler) {
    HandleTable& table = Handles();
    const std::lock_guard<std::mutex> guard(table.lock);
    const uintptr_t key = ++table.last;
    table.widgets[key] = this;
    handle = reinterpret_cast<WindowHandle>(key);
}

CMessageWidget::~CMessageWidget() {
    HandleTable& table = Handles();
    const std::lock_guard<std::mutex> guard(table.lock);
    // This runs before QWidget's own destructor, so the handle is dead before the widget is taken
    // apart.
    table.widgets.erase(Key(handle));
}

bool CMessageWidget::event(QEvent* event) {
    if (event->type() == CWindowMessageEvent::EventType()) {
        const auto* message = static_cast<CWindowMessageEvent*>(event);
        if (handler) {
            handler->ProcessWindowMessage(message->message, message->wParam, message->lParam);
        }
        return true;
    }
    return QWidget::event(event);
}

CMessageWidget* WidgetFromHandle(WindowHandle window) {
    if (!window) {
        return nullptr;
    }
    HandleTable& table = Handles();
    const std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.widgets.find(Key(window));
    return it == table.widgets.end() ? nullptr : it->second;
}

WindowHandle HandleFromWidget(QWidget* widget) {
    // The widget itself is tried first, then its top-level window; a null widget gives two nulls,
    // which the cast lets through as null.
    for (QWidget* candidate : {widget, widget ? widget->window() : nullptr}) {
        if (auto* messageWidget = dynamic_cast<CMessageWidget*>(candidate)) {
            return messageWidget->Handle();
        }
    }
    return nullptr;
}

void PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!window) {
        return;
    }
    HandleTable& table = Handles();
    const std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.widgets.find(Key(window));
    if (it != table.widgets.end()) {
        // Qt drops events queued for an object once it is deleted.
        QCoreApplication::postEvent(it->second, new CWindowMessageEvent(message, wParam, lParam));
    }
}

intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
    // The table's lock is already released here, so the handler may post messages or create
    // widgets without locking the mutex twice.
    CMessageWidget* target = WidgetFromHandle(window);
    if (!target || !target->Handler()) {
        return 0;
    }
    return target->Handler()->ProcessWindowMessage(message, wParam, lParam);
}
