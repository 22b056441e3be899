/*
 * Supplies the skin tests with a temporary picture folder, four-cell strips and a window that runs
 * a script and records what reaches it. The folder is active from construction to destruction, so
 * it must exist before a window loads its pictures.
 */
#include "skin_fixture.h"

#include "skin_image.h"

#include <QCoreApplication>
#include <QPainter>

#include <gtest/gtest.h>

CPictureFolder::CPictureFolder() {
    SetPngResourceFolder(folder.path().toStdU16String());
}

CPictureFolder::~CPictureFolder() {
    SetPngResourceFolder(std::u16string());
}

void CPictureFolder::Save(const QString& name, const QImage& picture) {
    // A failure here leaves only Save; the caller carries on.
    ASSERT_TRUE(picture.save(folder.filePath(name), "PNG")) << name.toStdString();
}

QImage SolidStrip(int cellWidth, int cellHeight, const std::vector<QColor>& colours) {
    QImage strip(cellWidth * 4, cellHeight, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    for (int s = 0; s < 4; ++s) {
        // at() throws if fewer than four colours are given.
        painter.fillRect(QRect(s * cellWidth, 0, cellWidth, cellHeight), colours.at(s));
    }
    return strip;
}

intptr_t CScriptWindow::ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == KWM_COMMAND) {
        // Recorded before the callback, which may run a nested window or close this one.
        commands.push_back(wParam);
        if (onCommand) {
            onCommand(*this, wParam);
        }
        return 0;
    }
    if (message == WM_BRING_TO_FRONT) {
        ++bringToFront;
        return 0;
    }
    return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
}

intptr_t CScriptWindow::Send(uint32_t message, int x, int y) {
    return SendWindowMessage(Window(), message, 0, MakePointParam(x, y));
}

intptr_t CScriptWindow::HitTestAt(int x, int y) {
    const QPoint screen = Widget()->mapToGlobal(QPoint(x, y));
    return SendWindowMessage(Window(), KWM_NCHITTEST, 0, MakePointParam(screen.x(), screen.y()));
}

bool CScriptWindow::HasCapture() const {
    return PlatformWindow() && PlatformWindow()->HasCapture();
}

void CScriptWindow::DeliverPosted() {
    // Delivers posted events only; timers still need a running loop.
    QCoreApplication::sendPostedEvents();
}

void CScriptWindow::OnInitWindow() {
    if (script) {
        script(*this);
    }
    // The script may have destroyed the window already.
    if (closeAfterScript && Window()) {
        PostWindowMessage(Window(), KWM_CLOSE);
    }
}
