/*
 * Reads the trace switch from the environment and, when it is on, filters the application's events
 * to print those of the main window.
 */
#include "message_trace.h"

#include "main_window_handle.h"
#include "window_message_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class CMessageTrace : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        // Looked up per event, because the window may be created after the filter is installed.
        QWidget* mainWindow = WidgetFromHandle(MainWindowHandle());
        if (mainWindow && target == mainWindow) {
            if (event->type() == QEvent::Show) {
                std::fputs("main window shown\n", stderr);
            } else if (event->type() == CWindowMessageEvent::EventType() &&
                       static_cast<CWindowMessageEvent*>(event)->message == WM_BRING_TO_FRONT) {
                std::fputs("WM_BRING_TO_FRONT\n", stderr);
            }
        }
        // Returning true would keep the event from its target.
        return false;
    }
};

} // namespace

bool MessageTraceEnabled() {
    // Exactly "1" turns the trace on; "true" or "01" does not.
    const char* value = std::getenv("KORVATH_TRACE_MESSAGES");
    return value && std::strcmp(value, "1") == 0;
}

void InstallMessageTrace(QCoreApplication& application) {
    if (MessageTraceEnabled()) {
        application.installEventFilter(new CMessageTrace(&application));
    }
}

void TraceRejectedActivation(uid_t peerUid) {
    // uid_t is unsigned, so an unknown user would otherwise print as 4294967295.
    std::fprintf(stderr, "activation ignored: uid %ld\n",
                 peerUid == static_cast<uid_t>(-1) ? -1L : static_cast<long>(peerUid));
}
