#pragma once

#include "installer_gate.h"
#include "installer_policy.h"

#include <string>

// The installer inside a save folder.
std::u16string InstallerPath(const std::u16string& saveFolder);

enum class InstallerStart {
    Started,      // the opener took the file
    Refused,      // the gate did not let it through
    OpenerFailed, // the opener is missing, failed or was killed
};

struct InstallerStartReport {
    InstallerStart start = InstallerStart::Refused;
    GateVerdict verdict = GateVerdict::Missing;
};

// Checks the installer at path (CheckInstaller) and, when it passes and the
// path still names the checked file, opens it with the desktop's opener.
// Blocks for up to the policy's two limits; not for the window's thread.
InstallerStartReport LaunchInstaller(const std::u16string& path, const InstallerPolicy& policy);

// LaunchInstaller, with one line on standard error when the installer did
// not start; true when it started.
bool StartInstaller(const std::u16string& path, const InstallerPolicy& policy);
