#pragma once

#include "installer_gate.h"

#include <QString>

#include <string>

// The installer inside a save folder.
QString InstallerPath(const QString& saveFolder);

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
// path still names the checked file, opens it with the desktop's opener, whose
// exit code decides. Blocks for up to the tools' two limits; not for the
// window's thread.
InstallerStartReport LaunchInstaller(const std::string& path, const InstallerTools& tools);

// LaunchInstaller with the built-in tools; true when the installer started.
bool StartInstaller(const QString& path);
