#include "installer_launch.h"

#include "settings.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {
constexpr int kVerifyTimeoutMs = 120000;
}

QString InstallerPath(const QString& saveFolder) {
    return saveFolder + QStringLiteral("/ZELK_Installer.exe");
}

bool VerifyPublisherSignature(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    // Arguments go straight to the program, never through a shell.
    verify.start(QStringLiteral("osslsigncode"),
                 {QStringLiteral("verify"), QStringLiteral("-CAfile"),
                  QString::fromStdString(TrustCaSetting()), QStringLiteral("-in"), path});
    if (!verify.waitForFinished(kVerifyTimeoutMs)) {
        verify.kill();
        verify.waitForFinished();
        return false;
    }
    return verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0;
}

bool StartInstaller(const QString& path) {
    if (!VerifyPublisherSignature(path)) {
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
