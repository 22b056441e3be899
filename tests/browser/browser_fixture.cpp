/*
 * Gives the pane tests their tools: serving pages, running the event loop until something happens,
 * driving the pointer with xdotool, reading pixels back, and an owner window that logs its
 * messages. Waiting rests on Pump, which WaitUntil repeats and RunScript uses through it, so Qt
 * events are handled on the calling thread meanwhile. The test pictures have plain colours and
 * transparent corners, which lets a screen grab be compared by colour.
 */
#include "browser_fixture.h"

#include "ie_frame_qt.h"

#include "test_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <cstdlib>
#include <memory>

void ServeHtml(CTestHttpServer& server, const std::string& path, std::string body) {
    server.Server().Get(
        path, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
            // No idle keep-alive connection then holds up the server's teardown.
            response.set_header("Connection", "close");
            response.set_content(body, "text/html; charset=utf-8");
        });
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds returns true without
        // running any events. The limit can be overrun by about one pump of 10 ms.
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        Pump(10);
    }
    return true;
}

void Pump(int ms) {
    // A nested loop handles events while it waits, so callbacks, including ones that change the
    // test's objects, can run inside this call.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QVariant RunScript(QWebEnginePage* page, const QString& script) {
    // The callback shares ownership of both values: if it arrives after the time-out, it still
    // writes to live memory and not to this function's ended stack frame.
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    page->runJavaScript(script, [result, done](const QVariant& value) {
        *result = value;
        *done = true;
    });
    WaitUntil([done] { return *done; }, 10000);
    return *result;
}

QImage GrabScreen(const QRect& rect) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 is the root: what the X server shows, every window included.
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

void KeepShot(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("BROWSER_TEST_SHOTS");
    if (!folder.isEmpty()) {
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
}

bool Xdotool(const QStringList& args) {
    // A program that cannot be started or that crashes gives a negative result, so both count as
    // failure along with a non-zero exit code.
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

bool ClickAt(QPoint global) {
    return Xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                    QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

namespace {

QImage CornerPicture(int width, int height, QRgb colour) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    for (int y = 0; y < cornerSize; ++y) {
        for (int x = 0; x < cornerSize; ++x) {
            // Pixel value 0 has zero alpha. Each step clears one pixel in all four corners: at
            // width 610, x = 0 to 5 also clears columns 609 down to 604.
            picture.setPixel(x, y, 0);
            picture.setPixel(width - 1 - x, y, 0);
            picture.setPixel(x, height - 1 - y, 0);
            picture.setPixel(width - 1 - x, height - 1 - y, 0);
        }
    }
    return picture;
}

} // namespace

const QString& TestPictureFolder() {
    // Declared before path, whose initialiser writes into it. Being static, the folder and its
    // pictures are made once, on the first call, and stay until the process exits.
    static QTemporaryDir folder;
    static const QString path = [] {
        const QDir dir(folder.path());
        CornerPicture(610, 184, linkFailedColour).save(dir.filePath("LINKFAILED.PNG"));
        CornerPicture(328, 25, loadFailedColour).save(dir.filePath("LOADFAILED.PNG"));
        CornerPicture(700, 400, backgroundColour).save(dir.filePath("BG_1.PNG"));
        return folder.path();
    }();
    return path;
}

COwnerWindow::COwnerWindow(QRect geometry)
    : widget(new CMessageWidget(this, nullptr, Qt::Window | Qt::FramelessWindowHint)) {
    // With this attribute off, closing the window does not delete the widget; deletion is left to
    // DestroyWidget.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(ownerColour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->setGeometry(geometry);
    widget->show();
}

COwnerWindow::~COwnerWindow() {
    // The guarded pointer turns null when the widget is deleted, so this does nothing harmful
    // after a test has already called DestroyWidget.
    DestroyWidget();
}

intptr_t COwnerWindow::ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const RecordedMessage recorded{message, wParam, lParam};
    // Stored before the callback runs, so the callback already finds the message in the list. It
    // gets the local copy, which stays valid if nested messages make the vector reallocate.
    messages.push_back(recorded);
    if (onMessage) {
        onMessage(recorded);
    }
    return 0;
}

std::vector<RecordedMessage> COwnerWindow::Messages(uint32_t message) const {
    std::vector<RecordedMessage> found;
    for (const RecordedMessage& recorded : messages) {
        if (recorded.message == message) {
            found.push_back(recorded);
        }
    }
    return found;
}

bool NearColour(QRgb a, QRgb b, int tolerance) {
    // Compares each channel on its own and ignores alpha. With a tolerance of 8, red 0x30 matches
    // 0x38 but not 0x39.
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRect ScreenRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QWidget* MakePane(CIEFrame& pane, COwnerWindow& owner, const QString& failImage, const QString& url,
                  int x, int y) {
    return WidgetFromHandle(
        pane.CreatePane(owner.Handle(), failImage.toStdU16String(), url.toStdU16String(), {x, y}));
}
