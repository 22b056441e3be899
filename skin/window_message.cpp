/*
 * Carries messages to a CMessageWidget's handler through Qt: PostWindowMessage wraps one in a
 * custom event that event() unwraps later, while SendWindowMessage calls the handler at once and
 * returns its answer.
 */
#include "window_message.h"

#include <QCoreApplication>

CWindowMessageEvent::CWindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
    : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}

QEvent::Type CWindowMessageEvent::EventType() {
    // Each registerEventType call hands out a new number, so one is kept for all messages.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CMessageWidget::CMessageWidget(CWindowMessageHandler* handler, QWidget* parent,
                               Qt::WindowFlags flags)
    : QWidget(parent, flags), handler(handler) {}

bool CMessageWidget::event(QEvent* event) {
    if (event->type() == CWindowMessageEvent::EventType()) {
        const auto* message = static_cast<CWindowMessageEvent*>(event);
        if (handler) {
            handler->ProcessWindowMessage(message->message, message->wParam, message->lParam);
        }
        // Counted as handled even when there is no handler to take it.
        return true;
    }
    return QWidget::event(event);
}

void PostWindowMessage(QWidget* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window) {
        // Qt drops events queued for an object once it is deleted.
        QCoreApplication::postEvent(window, new CWindowMessageEvent(message, wParam, lParam));
    }
}

intptr_t SendWindowMessage(QWidget* window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
    // The cast gives null for a null window and for a plain QWidget alike.
    auto* target = dynamic_cast<CMessageWidget*>(window);
    if (!target || !target->Handler()) {
        return 0;
    }
    return target->Handler()->ProcessWindowMessage(message, wParam, lParam);
}
