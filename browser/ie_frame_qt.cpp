#include "ie_frame_qt.h"

#include "pane_bridge_qt.h"
#include "pane_cover_qt.h"
#include "pane_profile_qt.h"
#include "pane_window_qt.h"
#include "picture_qt.h"
#include "skin_image.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// The pane's scripts run in their own world: the page's scripts cannot reach
// the bridge, and the pane's queries do not depend on the page's globals.
constexpr quint32 paneWorld = QWebEngineScript::ApplicationWorld;

// JavaScript expression of the field, the way the document's element
// collection finds an item: by id first, then by name.
const char fieldLookup[] =
    "(document.getElementById('text') || document.getElementsByName('text')[0] || null)";

QString FieldScript(const QString& body) {
    return QStringLiteral("(function () { var field = %1; %2 })();")
        .arg(QLatin1String(fieldLookup), body);
}

QString JsString(const QString& text) {
    // A JSON string is a valid JavaScript string literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A link meant for a new window opens in the user's web browser, as it would
// from the browser control; only on a user's click, only web addresses.
void OpenInWebBrowser(const QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const QString scheme = url.scheme();
    if (request.isUserInitiated() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        QDesktopServices::openUrl(url);
    }
}

} // namespace

CIEFrame::CIEFrame() = default;

CIEFrame::~CIEFrame() {
    alive.reset();
    Disconnect();
    if (window) {
        window->DetachFrame();
        delete window.data();
    }
}

WindowHandle CIEFrame::CreatePane(WindowHandle ownerWindow, const std::u16string& failImageName,
                                  const std::u16string& url, Point offset) {
    if (window) {
        // A second creation replaces the first pane.
        Disconnect();
        window->DetachFrame();
        delete window.data();
    }
    failed = 0;
    fieldText.clear();
    fieldPresent = false;
    failPicture = LoadPngResource(failImageName);
    if (!failPicture) {
        return nullptr;
    }
    failImage = ToQImage(*failPicture);
    failImage2x = QImage();
    if (const std::unique_ptr<CPicture> picture2x =
            LoadPngResource2x(failImageName, *failPicture)) {
        failImage2x = ToQImage(*picture2x);
        failImage2x.setDevicePixelRatio(2);
    }
    const QSize size(failPicture->Width(), failPicture->Height());
    QWebEngineProfile* profile = PaneProfile();
    if (!profile) {
        return nullptr;
    }

    owner = ownerWindow;
    window = new CPaneWindow(this, WidgetFromHandle(ownerWindow));
    // Hidden until its document has loaded, also when the owner is shown
    // meanwhile (a child would show with it).
    window->hide();
    window->setGeometry(QRect(QPoint(offset.x, offset.y), size));
    window->setFixedSize(size);
    window->setMask(ToQRegion(RegionFromAlpha(*failPicture, size.width(), size.height())));

    browser = new QWebEngineView(window);
    auto* page = new QWebEnginePage(profile, browser);
    // A failed navigation shows the failure picture, never the engine's error page.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    browser->setPage(page);
    browser->setGeometry(QRect(QPoint(0, 0), size));

    bridge = new CPaneBridge(page);
    bridge->onClick = [this] { OnDocumentClick(); };
    bridge->onFieldInput = [this](const QString& value) {
        if (fieldPresent && !failed) {
            fieldText = value;
        }
    };
    bridge->onKey = [this](int virtualKey) { OnKeyDown(virtualKey); };
    channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("pane"), bridge);
    page->setWebChannel(channel, paneWorld);

    // Queued: the owner's answer to a report may destroy the pane, which must
    // not happen inside the engine's own notification.
    QObject::connect(
        page, &QWebEnginePage::loadingChanged, window,
        [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); },
        Qt::QueuedConnection);

    QObject::connect(page, &QWebEnginePage::newWindowRequested, window,
                     [](QWebEngineNewWindowRequest& request) { OpenInWebBrowser(request); });

    page->load(QUrl(QString::fromStdU16String(url)));
    return window->Handle();
}

WindowHandle CIEFrame::Window() const {
    return window ? window->Handle() : nullptr;
}

QWidget* CIEFrame::Widget() const {
    return window.data();
}

QWebEngineView* CIEFrame::Browser() const {
    return browser.data();
}

void CIEFrame::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // Unreachable server, refused connection, or an HTTP error status of
        // the top-level document.
        OnNavigateError();
        OnDocumentComplete();
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        OnDocumentComplete();
        break;
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // The field belongs to the document that is going.
        fieldText.clear();
        fieldPresent = false;
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        break;
    }
}

void CIEFrame::OnNavigateError() {
    failed = 1;
    fieldText.clear();
    fieldPresent = false;
}

void CIEFrame::OnDocumentComplete() {
    if (!window || !browser) {
        return;
    }
    ++documentSerial;
    if (failed) {
        if (cover) {
            cover->Remove();
        }
        browser->hide();
        window->update();
        ReportLoaded();
        return;
    }
    // Learn the new document's field before reporting, so that the field
    // operations answer correctly from the report on.
    const uint64_t serial = documentSerial;
    std::weak_ptr<int> token = alive;
    browser->page()->runJavaScript(
        FieldScript(QStringLiteral("return field && ('value' in field) ? String(field.value) "
                                   ": null;")),
        paneWorld, [this, token, serial](const QVariant& value) {
            if (token.expired() || serial != documentSerial || failed) {
                return;
            }
            fieldPresent = value.typeId() == QMetaType::QString;
            fieldText = fieldPresent ? value.toString() : QString();
            ReportLoaded();
        });
}

void CIEFrame::ReportLoaded() {
    if (!failed && !window->isVisible()) {
        // Shown before the view has drawn the page, the pane would flash its
        // plain background; it looks absent until then.
        cover = new CPaneCover(window, WidgetFromHandle(owner), browser);
    }
    window->show();
    SendWindowMessage(owner, WM_PANE_LOADED, reinterpret_cast<uintptr_t>(static_cast<CPane*>(this)),
                      failed ? 1 : 0);
}

void CIEFrame::OnDocumentClick() {
    // The click then takes its normal course in the page.
    SendWindowMessage(owner, WM_PANE_CLICKED,
                      reinterpret_cast<uintptr_t>(static_cast<CPane*>(this)), 0);
}

void CIEFrame::OnKeyDown(int virtualKey) {
    // The owner reads Enter and Esc in its page as if its own window had the keyboard.
    if (virtualKey == static_cast<int>(KVK_RETURN) || virtualKey == static_cast<int>(KVK_ESCAPE)) {
        SendWindowMessage(owner, KWM_KEYDOWN, static_cast<uintptr_t>(virtualKey), KKEY_FROM_PANE);
    } else if ((virtualKey & 0xFFFF) == static_cast<int>(KVK_TAB)) {
        SendWindowMessage(owner, KWM_KEYDOWN, KVK_TAB,
                          KKEY_FROM_PANE | ((virtualKey & 0x10000) ? KKEY_SHIFT : 0));
    }
}

Point CIEFrame::Size() const {
    return window ? Point{window->width(), window->height()} : Point{};
}

void CIEFrame::TakeKeyboard() {
    if (!window || !browser) {
        return;
    }
    window->activateWindow();
    browser->setFocus(Qt::TabFocusReason);
    if (fieldPresent && !failed) {
        browser->page()->runJavaScript(
            FieldScript(QStringLiteral("if (field) { field.focus(); "
                                       "field.setSelectionRange(field.value.length, "
                                       "field.value.length); }")),
            paneWorld);
    }
}

QString CIEFrame::GetFieldText() const {
    return fieldPresent && !failed ? fieldText : QString();
}

void CIEFrame::SetFieldText(const QString& text) {
    if (!browser || !fieldPresent || failed) {
        return;
    }
    fieldText = text;
    browser->page()->runJavaScript(
        FieldScript(QStringLiteral("if (field) { field.value = %1; }").arg(JsString(text))),
        paneWorld);
}

void CIEFrame::DisableField() {
    if (!browser || !fieldPresent || failed) {
        return;
    }
    browser->page()->runJavaScript(
        FieldScript(QStringLiteral("if (field) { field.disabled = true; }")), paneWorld);
}

intptr_t CIEFrame::ProcessWindowMessage(uint32_t message, uintptr_t, intptr_t) {
    switch (message) {
    case KWM_CLOSE:
        PostWindowMessage(owner, KWM_CLOSE);
        return 0;
    case KWM_DESTROY:
        Disconnect();
        return 0;
    default:
        return 0;
    }
}

void CIEFrame::Disconnect() {
    if (browser) {
        QObject::disconnect(browser->page(), nullptr, window, nullptr);
    }
    if (bridge) {
        bridge->onClick = nullptr;
        bridge->onFieldInput = nullptr;
        bridge->onKey = nullptr;
    }
}

void CIEFrame::Paint(QWidget* target) {
    if (failed && !failImage.isNull()) {
        QPainter painter(target);
        // Above 1x the 2x picture, filtered down where the screen's ratio lies between.
        const bool dense = target->devicePixelRatioF() > 1.0 && !failImage2x.isNull();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, dense);
        painter.drawImage(QPoint(0, 0), dense ? failImage2x : failImage);
    }
}

std::u16string GetFieldText(CPane* pane) {
    auto* frame = dynamic_cast<CIEFrame*>(pane);
    return frame ? frame->GetFieldText().toStdU16String() : std::u16string();
}

void SetFieldText(CPane* pane, const std::u16string& text) {
    if (auto* frame = dynamic_cast<CIEFrame*>(pane)) {
        frame->SetFieldText(QString::fromStdU16String(text));
    }
}

void DisableField(CPane* pane) {
    if (auto* frame = dynamic_cast<CIEFrame*>(pane)) {
        frame->DisableField();
    }
}

CIEFrame* PaneFromWindow(WindowHandle paneWindow) {
    CMessageWidget* messageWidget = WidgetFromHandle(paneWindow);
    return messageWidget ? dynamic_cast<CIEFrame*>(messageWidget->Handler()) : nullptr;
}
