#pragma once

#include "installer_policy.h"

#include <QString>

#include <functional>

// The installer inside a save folder.
QString InstallerPath(const QString& saveFolder);

// The main window's installer start under policy (StartInstaller of
// installer/): true when the installer started.
std::function<bool(const QString& path)> InstallerStarter(InstallerPolicy policy);
