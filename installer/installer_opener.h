#pragma once

#include "installer_file.h"
#include "installer_policy.h"

// Hands the checked installer to the desktop's default program for it; true
// when that took it. Blocks for up to policy.openLimit.
bool OpenWithDesktop(const CInstallerFile& file, const InstallerPolicy& policy);
