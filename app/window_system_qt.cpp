/*
 * Keeps the QApplication inside Toolkit, so users of the header need no Qt headers. The
 * constructor creates it, under the watch of a CWindowSystemStart when there is a failure
 * callback, and InstallTranslations then hangs its translators on it.
 */
#include "window_system.h"

#include "window_system_start_qt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

struct CWindowSystem::Toolkit {
    // QApplication keeps referring to argc and argv, so the caller's variables must outlive this
    // object.
    Toolkit(int& argc, char** argv) : application(argc, argv) {}

    QApplication application;
};

CWindowSystem::CWindowSystem(int& argc, char** argv, void (*startFailed)()) {
    // The windows' application id on Wayland: the desktop shell finds the
    // desktop file, its name and its icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.brimlo.korvath.downloader"));
    if (startFailed) {
        // Must exist before the QApplication, whose constructor is where the fatal message would
        // arrive.
        CWindowSystemStart start(startFailed);
        toolkit = std::make_unique<Toolkit>(argc, argv);
        start.Started();
    } else {
        toolkit = std::make_unique<Toolkit>(argc, argv);
    }
    QApplication::setQuitOnLastWindowClosed(false);
}

CWindowSystem::~CWindowSystem() = default;

bool CWindowSystem::InstallTranslations() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    bool installed = false;
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(&toolkit->application);
        if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"),
                             folder) &&
            QCoreApplication::installTranslator(translator)) {
            installed = true;
        } else {
            // Nothing uses a translator that was not installed, so it goes now rather than with
            // its parent.
            delete translator;
        }
    }
    return installed;
}
