/*
 * Prints the main window's trace lines from an event filter on the whole Qt application, which
 * sees an event before its target does. The filter reports and passes everything on.
 */
#include "message_trace.h"

#include "main_window_handle.h"
#include "window_message_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>

namespace {

class CMessageTrace : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        QWidget* mainWindow = WidgetFromHandle(MainWindowHandle());
        // isWidgetType makes the cast to QWidget below valid.
        if (mainWindow && event->type() == QEvent::Show && target->isWidgetType()) {
            // The panes are the message widgets inside the main window.
            auto* widget = static_cast<QWidget*>(target);
            if (widget->parentWidget() == mainWindow && dynamic_cast<CMessageWidget*>(widget)) {
                // Relative to the main window, not the screen: a 300 by 200 pane at 10,20 inside
                // it prints "10,20 300x200".
                const QPoint at = widget->mapTo(mainWindow, QPoint(0, 0));
                std::fprintf(stderr, "pane shown at %d,%d %dx%d\n", at.x(), at.y(), widget->width(),
                             widget->height());
            }
        }
        if (mainWindow && target == mainWindow) {
            if (event->type() == QEvent::Show) {
                std::fputs("main window shown\n", stderr);
            } else if (event->type() == CWindowMessageEvent::EventType() &&
                       static_cast<CWindowMessageEvent*>(event)->message == WM_BRING_TO_FRONT) {
                std::fputs("WM_BRING_TO_FRONT\n", stderr);
            }
        }
        // False lets the event continue to its target.
        return false;
    }
};

} // namespace

void InstallMessageTrace() {
    // Null before the application object exists, and then nothing is installed.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && MessageTraceEnabled()) {
        // The application is the filter's parent and deletes it.
        application->installEventFilter(new CMessageTrace(application));
    }
}
