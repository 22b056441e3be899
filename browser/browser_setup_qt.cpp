#include "browser_setup.h"

#include "engine_diagnostics_qt.h"
#include "ie_frame_qt.h"
#include "pane_profile_qt.h"
#include "res_scheme_handler_qt.h"

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace {

// Reports clicks on the top-level document, every change of the input "text",
// and Enter, Esc and Tab to the pane. Messages before the channel is up are queued.
const char paneScript[] = R"JS(
(function () {
    var pane = null;
    var queued = [];
    function report(call) {
        if (pane) { call(pane); } else { queued.push(call); }
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        pane = channel.objects.pane;
        queued.forEach(function (call) { call(pane); });
        queued = [];
    });
    function field() {
        return document.getElementById('text') || document.getElementsByName('text')[0] || null;
    }
    document.addEventListener('click', function () {
        report(function (p) { p.clicked(); });
    }, true);
    document.addEventListener('keydown', function (event) {
        // The key that ends an input method's composition belongs to it.
        if (event.repeat || event.isComposing || event.keyCode === 229) {
            return;
        }
        var key = event.key === 'Enter' ? 0x0D : event.key === 'Escape' ? 0x1B : 0;
        // Tab leaves the page for the window's next control; 0x10000 marks Shift.
        if (event.key === 'Tab' && !event.ctrlKey && !event.altKey) {
            event.preventDefault();
            key = event.shiftKey ? 0x10009 : 0x09;
        }
        if (key) {
            report(function (p) { p.keyPressed(key); });
        }
    }, true);
    document.addEventListener('input', function (event) {
        var target = event.target;
        if (target && target === field()) {
            var value = String(target.value);
            report(function (p) { p.fieldChanged(value); });
        }
    }, true);
})();
)JS";

void AppendChromiumFlag(const QByteArray& flag) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.split(' ').contains(flag)) {
        return;
    }
    if (!flags.isEmpty()) {
        flags += ' ';
    }
    flags += flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QWebEngineScript PaneScript() {
    QFile channelLibrary(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelLibrary.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setName(QStringLiteral("korvath-pane"));
    script.setSourceCode(QString::fromUtf8(channelLibrary.readAll()) +
                         QString::fromUtf8(paneScript));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    // Clicks inside inner frames are the frames' own.
    script.setRunsOnSubFrames(false);
    return script;
}

QWebEngineProfile* paneProfile = nullptr;

// Set while the application object is made without OpenGL; restored after it.
bool openGlSwitchedOff = false;

// Two small pages need no GPU: the panes render in software, and the process
// never loads an OpenGL driver. Qt Quick, which the web views draw through,
// uses its software scene graph (the web engine then composites in software
// too). The web engine still asks for a shared OpenGL context while the
// application object starts; without an xcb OpenGL integration that request
// fails at once instead of loading a driver, unless the user chose one.
void UseSoftwareRendering() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        openGlSwitchedOff = true;
    }
}

// The platform reads the setting while the application object starts; the
// programs this process starts (the installer) do not inherit it.
void RestoreOpenGlSetting() {
    if (openGlSwitchedOff) {
        qunsetenv("QT_XCB_GL_INTEGRATION");
        openGlSwitchedOff = false;
    }
}

} // namespace

void PrepareWebEngineEnvironment() {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    // Chromium refuses to start its sandbox as root; everyone else keeps it.
    // The switch, unlike QTWEBENGINE_DISABLE_SANDBOX, adds no notice on
    // standard error.
    if (geteuid() == 0) {
        AppendChromiumFlag(QByteArrayLiteral("--no-sandbox"));
    }
    AppendChromiumFlag(QByteArrayLiteral("--disable-gpu"));
    // Every pane, whatever its site, lives in one renderer process; otherwise
    // each page gets a process of its own.
    AppendChromiumFlag(QByteArrayLiteral("--renderer-process-limit=1"));
    // The zygote for unsandboxed helpers stays idle in this program; such a
    // helper, when one is needed, starts on its own.
    AppendChromiumFlag(QByteArrayLiteral("--no-unsandboxed-zygote"));
}

QWebEngineProfile* PaneProfile() {
    if (paneProfile || !qApp) {
        return paneProfile;
    }
    PrepareWebEngineEnvironment();
    // A profile without a storage name is off the record; the application
    // object deletes it after the windows and their pages are gone.
    paneProfile = new QWebEngineProfile(qApp);
    paneProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    paneProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // The panes show no page icon, so none is fetched.
    paneProfile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    paneProfile->installUrlSchemeHandler(CResSchemeHandler::SchemeName(),
                                         new CResSchemeHandler(paneProfile));
    paneProfile->scripts()->insert(PaneScript());
    QObject::connect(paneProfile, &QObject::destroyed, [] { paneProfile = nullptr; });
    return paneProfile;
}

void RegisterBrowserSchemes() {
    UseSoftwareRendering();
    QuietEngineDiagnostics();
    QWebEngineUrlScheme scheme(CResSchemeHandler::SchemeName());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local content: web pages from the network cannot load it.
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void InstallBrowserPanes() {
    RestoreOpenGlSetting();
    PrepareWebEngineEnvironment();
    PaneProfile();
    SetPaneFactory([]() -> std::unique_ptr<CPane> { return std::make_unique<CIEFrame>(); });
}
