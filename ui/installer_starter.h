#pragma once

#include "installer_policy.h"

#include <functional>
#include <string>

// The main window's installer start under policy (StartInstaller of
// installer/): true when the installer started.
std::function<bool(const std::u16string& path)> InstallerStarter(InstallerPolicy policy);
