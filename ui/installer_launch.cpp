#include "installer_launch.h"

#include "program_run.h"

#include <QFile>

#include <cstdio>
#include <filesystem>
#include <system_error>

QString InstallerPath(const QString& saveFolder) {
    return saveFolder + QStringLiteral("/ZELK_Installer.exe");
}

InstallerStartReport LaunchInstaller(const std::string& path, const InstallerTools& tools) {
    InstallerStartReport report;
    // Absolute, so that the opener can take it neither for an option nor
    // relative to a folder of its own.
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    if (error) {
        return report;
    }
    const CInstallerFile file(absolute);
    report.verdict = CheckInstaller(file, tools);
    if (report.verdict == GateVerdict::Trusted && !file.PathStillNamesIt()) {
        report.verdict = GateVerdict::Changed;
    }
    if (report.verdict != GateVerdict::Trusted) {
        return report;
    }

    ProgramRun run;
    run.program = tools.opener;
    run.arguments = {absolute};
    run.environment = DesktopEnvironment();
    run.limit = tools.openLimit;
    // The opener may run the installer itself before it ends: never killed.
    run.killAfterLimit = false;
    const ProgramResult result = RunProgram(run);
    const bool started = (result.end == ProgramResult::End::Exited && result.exitCode == 0) ||
                         result.end == ProgramResult::End::StillRunning;
    report.start = started ? InstallerStart::Started : InstallerStart::OpenerFailed;
    return report;
}

bool StartInstaller(const QString& path) {
    const InstallerStartReport report =
        LaunchInstaller(QFile::encodeName(path).toStdString(), DefaultInstallerTools());
    // The player sees one failure text; this line tells support why.
    if (report.start == InstallerStart::Refused) {
        std::fprintf(stderr, "korvath-downloader: installer refused: %s\n",
                     GateVerdictName(report.verdict));
    } else if (report.start == InstallerStart::OpenerFailed) {
        std::fprintf(stderr,
                     "korvath-downloader: the desktop's opener did not take the installer\n");
    }
    return report.start == InstallerStart::Started;
}
