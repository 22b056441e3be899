#include "pane_window_qt.h"

#include "ie_frame_qt.h"

#include <QCloseEvent>

CPaneWindow::CPaneWindow(CIEFrame* frame, QWidget* owner)
    : CMessageWidget(frame, owner, Qt::Widget), frame(frame) {
    // The background is never erased: the page or the failure picture covers it all.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CPaneWindow::~CPaneWindow() {
    // Children (the web view) still exist here; the frame lets go of them.
    SendWindowMessage(Handle(), KWM_DESTROY);
}

void CPaneWindow::DetachFrame() {
    frame = nullptr;
    DetachHandler();
}

void CPaneWindow::paintEvent(QPaintEvent*) {
    if (frame) {
        frame->Paint(this);
    }
}

void CPaneWindow::closeEvent(QCloseEvent* event) {
    // The pane stays; its owner decides what a close request means.
    event->ignore();
    SendWindowMessage(Handle(), KWM_CLOSE);
}
