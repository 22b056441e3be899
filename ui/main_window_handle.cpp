#include "main_window_handle.h"

#include "window_message.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace {
QPointer<QWidget> mainWindowHandle;
}

QWidget* MainWindowHandle() {
    return mainWindowHandle.data();
}

void SetMainWindowHandle(QWidget* window) {
    mainWindowHandle = window;
}

void PostToMainWindow(uint32_t message) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    QMetaObject::invokeMethod(
        application, [message] { PostWindowMessage(mainWindowHandle.data(), message, 0, 0); },
        Qt::QueuedConnection);
}
