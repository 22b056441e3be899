/*
 * Connects the gate to the desktop's opener. LaunchInstaller keeps one CInstallerFile open through
 * the check, the path comparison and the opener call; StartInstaller reduces its report to a bool
 * and a line on standard error.
 */
#include "installer_launch.h"

#include "installer_file.h"
#include "installer_opener.h"

#include <cstdio>

std::u16string InstallerPath(const std::u16string& saveFolder) {
    return saveFolder + u"/ZELK_Installer.exe";
}

InstallerStartReport LaunchInstaller(const std::u16string& path, const InstallerPolicy& policy) {
    InstallerStartReport report;
    const CInstallerFile file(path);
    // The path is empty when it could not be made absolute; the report's defaults then say Refused
    // and Missing.
    if (file.Utf8Path().empty()) {
        return report;
    }
    report.verdict = CheckInstaller(file, policy);
    // Compared after CheckInstaller, which can block for seconds while the path comes to name
    // another file.
    if (report.verdict == GateVerdict::Trusted && !file.PathStillNamesIt()) {
        report.verdict = GateVerdict::Changed;
    }
    if (report.verdict != GateVerdict::Trusted) {
        return report;
    }
    report.start =
        OpenWithDesktop(file, policy) ? InstallerStart::Started : InstallerStart::OpenerFailed;
    return report;
}

bool StartInstaller(const std::u16string& path, const InstallerPolicy& policy) {
    const InstallerStartReport report = LaunchInstaller(path, policy);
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
