#include "message_trace.h"

#include "main_window_handle.h"
#include "window_message_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>

namespace {

class CMessageTrace : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        QWidget* mainWindow = WidgetFromHandle(MainWindowHandle());
        if (mainWindow && target == mainWindow) {
            if (event->type() == QEvent::Show) {
                std::fputs("main window shown\n", stderr);
            } else if (event->type() == CWindowMessageEvent::EventType() &&
                       static_cast<CWindowMessageEvent*>(event)->message == WM_BRING_TO_FRONT) {
                std::fputs("WM_BRING_TO_FRONT\n", stderr);
            }
        }
        return false;
    }
};

} // namespace

void InstallMessageTrace() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application && MessageTraceEnabled()) {
        application->installEventFilter(new CMessageTrace(application));
    }
}
