#include "browser_setup.h"

#include "ie_frame.h"
#include "pane_profile.h"
#include "res_scheme_handler.h"

#include <QFile>
#include <QGuiApplication>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace {

// Reports clicks on the top-level document and every change of the input
// "text" to the pane. Messages before the channel is up are queued.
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
    document.addEventListener('input', function (event) {
        var target = event.target;
        if (target && target === field()) {
            var value = String(target.value);
            report(function (p) { p.fieldChanged(value); });
        }
    }, true);
})();
)JS";

bool EnvironmentIsSet(const char* name) {
    const QByteArray value = qgetenv(name);
    return !value.isEmpty() && value != "0";
}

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

bool HeadlessPlatform() {
    const QString platform =
        qApp ? QGuiApplication::platformName() : QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
    return platform.startsWith(QLatin1String("offscreen")) ||
           platform.startsWith(QLatin1String("minimal"));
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

} // namespace

void PrepareWebEngineEnvironment() {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    // Chromium refuses to start its sandbox as root; everyone else keeps it.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // Without a GPU (virtual or headless displays, CI) the engine renders in software.
    if (geteuid() == 0 || HeadlessPlatform() || EnvironmentIsSet("LIBGL_ALWAYS_SOFTWARE")) {
        AppendChromiumFlag(QByteArrayLiteral("--disable-gpu"));
    }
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
    paneProfile->installUrlSchemeHandler(CResSchemeHandler::SchemeName(),
                                         new CResSchemeHandler(paneProfile));
    paneProfile->scripts()->insert(PaneScript());
    QObject::connect(paneProfile, &QObject::destroyed, [] { paneProfile = nullptr; });
    return paneProfile;
}

void RegisterBrowserSchemes() {
    QWebEngineUrlScheme scheme(CResSchemeHandler::SchemeName());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local content: web pages from the network cannot load it.
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void InstallBrowserPanes() {
    PrepareWebEngineEnvironment();
    PaneProfile();
    SetPaneFactory([]() -> std::unique_ptr<CPane> { return std::make_unique<CIEFrame>(); });
}
