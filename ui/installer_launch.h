#pragma once

#include <QString>

// The installer inside a save folder.
QString InstallerPath(const QString& saveFolder);

// True only when the file carries a publisher signature that verifies against
// the trusted certificate bundle setting.
bool VerifyPublisherSignature(const QString& path);

// Verifies the installer's signature and opens it with the desktop's default
// opener; false when it is unsigned, untrusted, missing or cannot be started.
bool StartInstaller(const QString& path);
