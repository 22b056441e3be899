/*
 * Loads two Qt catalogues for a fixed Chinese locale and installs each one found; a single success
 * is enough to return true.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& application) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    bool installed = false;
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(&application);
        if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"),
                             folder) &&
            QCoreApplication::installTranslator(translator)) {
            installed = true;
        } else {
            // The application, as parent, keeps an installed translator alive; one that failed
            // would otherwise stay with it unused.
            delete translator;
        }
    }
    return installed;
}
