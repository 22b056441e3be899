/*
 * Runs Qt's modal folder dialog, converting the text on the way in and out; a cancel gives a null
 * QString, which becomes the empty result.
 */
#include "folder_browser.h"

#include "window_message_qt.h"

#include <QFileDialog>
#include <QString>
#include <QWidget>

std::u16string BrowseForFolder(WindowHandle owner, const std::u16string& title,
                               const std::u16string& start) {
    return QFileDialog::getExistingDirectory(
               WidgetFromHandle(owner), QString::fromStdU16String(title),
               QString::fromStdU16String(start), QFileDialog::ShowDirsOnly)
        .toStdU16String();
}
