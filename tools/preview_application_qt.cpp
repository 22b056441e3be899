/*
 * Runs the preview on Qt. The constructor creates the QApplication between the two browser setup
 * steps, and the queries then go through Qt's static functions.
 */
#include "preview_application.h"

#include "browser_setup.h"

#include <QApplication>
#include <QDir>

struct CPreviewApplication::Platform {
    // QApplication keeps the reference to argc, so argc and argv must outlive this object.
    Platform(int& argc, char** argv) : application(argc, argv) {}
    QApplication application;
};

CPreviewApplication::CPreviewApplication(int& argc, char** argv, bool panes) {
    if (panes) {
        RegisterBrowserSchemes();
    }
    platform = std::make_unique<Platform>(argc, argv);
    // Otherwise Qt would quit when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    if (panes) {
        InstallBrowserPanes();
    }
}

CPreviewApplication::~CPreviewApplication() = default;

std::vector<std::u16string> CPreviewApplication::Arguments() const {
    std::vector<std::u16string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) {
        arguments.push_back(all[i].toStdU16String());
    }
    return arguments;
}

std::u16string CPreviewApplication::HomeFolder() const {
    return QDir::homePath().toStdU16String();
}
