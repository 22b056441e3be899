#pragma once

#include "window_message_qt.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QWebEnginePage;

// Flags a user might have set before the start; the pane set-up must keep them.
inline constexpr char userChromiumFlags[] = "--disable-features=Translate";
// The home folder of the test process, its own.
extern QString testHome;

class CTestHttpServer;
// Serves body as an HTML page at path; the server closes every connection
// after one request.
void ServeHtml(CTestHttpServer& server, const std::string& path, std::string body);

// Runs the event loop until condition holds or timeoutMs passes; whether it holds.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
// Runs the event loop for ms milliseconds.
void Pump(int ms);

// The result of a script run in the page's main world (empty on time-out).
QVariant RunScript(QWebEnginePage* page, const QString& script);

// The screen's real pixels in rect (global coordinates), as the X server holds them.
QImage GrabScreen(const QRect& rect);
// Keeps image as name.png in the folder named by BROWSER_TEST_SHOTS, if set.
void KeepShot(const QImage& image, const QString& name);

// Runs xdotool with args against this process's display; whether it succeeded.
bool Xdotool(const QStringList& args);
// Moves the pointer to the global point and clicks the left button.
bool ClickAt(QPoint global);

// Folder of the pictures the panes load in the tests: LINKFAILED.PNG,
// LOADFAILED.PNG and BG_1.PNG in plain colours with transparent corners.
const QString& TestPictureFolder();
constexpr QRgb linkFailedColour = 0xFF00C800;
constexpr QRgb loadFailedColour = 0xFFFF00FF;
constexpr QRgb backgroundColour = 0xFF3060A0;
constexpr QRgb ownerColour = 0xFF804000;
// Transparent square at every corner of the test pictures.
constexpr int cornerSize = 6;

struct RecordedMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// An owner window that records every message it is sent or posted.
class COwnerWindow final : public CWindowMessageHandler {
public:
    explicit COwnerWindow(QRect geometry = QRect(40, 40, 800, 500));
    ~COwnerWindow();
    COwnerWindow(const COwnerWindow&) = delete;
    COwnerWindow& operator=(const COwnerWindow&) = delete;

    // Destroys the window now (its owned panes' windows go with it).
    void DestroyWidget() { delete widget.data(); }

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    std::vector<RecordedMessage> Messages(uint32_t message) const;
    size_t Count(uint32_t message) const { return Messages(message).size(); }

    CMessageWidget* Widget() const { return widget.data(); }
    WindowHandle Handle() const { return widget ? widget->Handle() : nullptr; }

    std::vector<RecordedMessage> messages;
    std::function<void(const RecordedMessage&)> onMessage;

private:
    QPointer<CMessageWidget> widget;
};

class CIEFrame;
// Where widget is on the screen.
QRect ScreenRect(const QWidget* widget);

// Creates pane inside owner at offset x, y; the pane's widget, or nullptr.
QWidget* MakePane(CIEFrame& pane, COwnerWindow& owner, const QString& failImage, const QString& url,
                  int x, int y);

// Takes the place of the user's web browser: records what it is asked to open.
class CUrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// Colours equal within a small tolerance (the screen may round).
bool NearColour(QRgb a, QRgb b, int tolerance = 8);
