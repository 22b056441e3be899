#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QLabel;
class QQuickWidget;
class QWebEngineView;
class QWidget;

// Hides a pane's page until the web view has drawn it. A web view paints its
// plain background colour (white unless the page sets another) from the
// moment it is shown until the first frame of the page arrives, 50 to 100 ms
// later; a pane shown at the end of loading would flash white. The cover lies
// over the pane window and shows what the owner window has under the pane, so
// the pane looks absent until the view holds something other than that plain
// colour. After a time limit it goes anyway (a page may be all white, and a
// view without a Qt Quick surface to watch gives no sign).
class CPaneCover : public QObject {
public:
    // Covers window, a pane over owner, until view shows its page. The cover
    // belongs to window.
    CPaneCover(QWidget* window, QWidget* owner, QWebEngineView* view);
    ~CPaneCover() override;

    // Takes the cover away now.
    void Remove();

    // Whether a picture of the view shows more than its background colour.
    static bool ShowsPage(const QImage& view, QColor background);

    static constexpr int timeLimitMs = 3000;

private:
    void Check();

    QPointer<QLabel> label;
    QPointer<QQuickWidget> surface;
    QPointer<QWebEngineView> view;
    QTimer limit;
};
