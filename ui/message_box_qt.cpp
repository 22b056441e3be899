/*
 * Shows the error with QMessageBox::critical, whose nested event loop keeps timers and posted
 * messages running while the box is open.
 */
#include "message_box.h"

#include "window_message_qt.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

void ShowErrorMessage(WindowHandle owner, const std::u16string& caption,
                      const std::u16string& text) {
    QMessageBox::critical(WidgetFromHandle(owner), QString::fromStdU16String(caption),
                          QString::fromStdU16String(text));
}
