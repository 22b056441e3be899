#include "installer_starter.h"

#include "installer_launch.h"

#include <utility>

QString InstallerPath(const QString& saveFolder) {
    return QString::fromStdU16String(::InstallerPath(saveFolder.toStdU16String()));
}

std::function<bool(const QString& path)> InstallerStarter(InstallerPolicy policy) {
    return [policy = std::move(policy)](const QString& path) {
        return StartInstaller(path.toStdU16String(), policy);
    };
}
