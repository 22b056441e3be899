/*
 * Keeps the remembered folder under one key of the user's QSettings; reading and writing both go
 * through RememberedSettings, so they meet in the same store.
 */
#include "folder_system.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace {

// ~/.config/Brimlo/Korvath.conf on Linux.
QSettings RememberedSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brimlo"),
                     QStringLiteral("Korvath"));
}

const QString kRememberedKey = QStringLiteral("download");

} // namespace

std::optional<std::u16string> ReadRememberedFolder() {
    const QVariant value = RememberedSettings().value(kRememberedKey);
    // A missing key gives an invalid QVariant, which ends here like any stored value that is not a
    // plain string.
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString().toStdU16String();
}

void WriteRememberedFolder(const std::u16string& folder) {
    QSettings settings = RememberedSettings();
    settings.setValue(kRememberedKey, QString::fromStdU16String(folder));
    settings.sync();
}
