#include "pane_cover_qt.h"

#include <QLabel>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

CPaneCover::CPaneCover(QWidget* window, QWidget* owner, QWebEngineView* view)
    : QObject(window), view(view) {
    label = new QLabel(window);
    label->setGeometry(0, 0, window->width(), window->height());
    if (owner) {
        // The pane is hidden still: the owner's own picture shows at its place.
        const QPoint offset = window->mapTo(owner->window(), QPoint(0, 0));
        label->setPixmap(owner->window()->grab(QRect(offset, window->size())));
    }
    // Only the look is covered: clicks reach the page beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->raise();
    label->show();

    // The view draws the page through a Qt Quick surface; each of its frames
    // may be the first with the page in it.
    surface = view ? qobject_cast<QQuickWidget*>(view->focusProxy()) : nullptr;
    if (surface && surface->quickWindow()) {
        connect(surface->quickWindow(), &QQuickWindow::afterRendering, this, &CPaneCover::Check,
                Qt::QueuedConnection);
    }
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, &CPaneCover::Remove);
    limit.start(timeLimitMs);
}

CPaneCover::~CPaneCover() {
    delete label.data();
}

void CPaneCover::Remove() {
    limit.stop();
    if (surface && surface->quickWindow()) {
        disconnect(surface->quickWindow(), nullptr, this, nullptr);
    }
    delete label.data();
}

bool CPaneCover::ShowsPage(const QImage& view, QColor background) {
    const QImage pixels = view.convertToFormat(QImage::Format_RGB32);
    const QRgb plain = background.rgb() & 0xFFFFFF;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if ((line[x] & 0xFFFFFF) != plain) {
                return true;
            }
        }
    }
    return false;
}

void CPaneCover::Check() {
    if (!label || !surface || !view) {
        return;
    }
    // What the surface paints now: the frame it has just rendered.
    if (ShowsPage(surface->grab().toImage(), view->page()->backgroundColor())) {
        Remove();
    }
}
