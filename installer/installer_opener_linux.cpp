#include "installer_opener.h"

#include "program_run.h"

bool OpenWithDesktop(const CInstallerFile& file, const InstallerPolicy& policy) {
    ProgramRun run;
    run.program = policy.opener;
    run.arguments = {file.Utf8Path()};
    run.environment = DesktopEnvironment();
    run.limit = policy.openLimit;
    // The opener may run the installer itself before it ends: never killed.
    run.killAfterLimit = false;
    const ProgramResult result = RunProgram(run);
    // Its exit code decides; one still busy at the bound is running the installer.
    return (result.end == ProgramResult::End::Exited && result.exitCode == 0) ||
           result.end == ProgramResult::End::StillRunning;
}
