/*
 * Starts the program under test, or another command, with an environment private to one test.
 * Start and StartAsNobody both take the list from Environment, append the caller's changes and
 * pass it with a fresh output file name to a CChildProcess that the caller owns. The starts of one
 * object share its runtime folder, so a second start meets the lock and socket of the first.
 */
#include "downloader_run.h"

#include "activation_server.h"
#include "instance_lock.h"

#include <sys/stat.h>

CDownloaderRun::CDownloaderRun(std::string display) : display(std::move(display)) {
    // The scratch folder holds the outputs; others must be able to write
    // theirs too when a test runs a program as another user.
    chmod(scratch.Path().c_str(), 0777);
}

std::string CDownloaderRun::DownloaderProgram() {
    return KORVATH_DOWNLOADER;
}

std::string CDownloaderRun::TestProgram(const std::string& name) {
    return std::string(KORVATH_TEST_PROGRAMS) + "/" + name;
}

std::filesystem::path CDownloaderRun::LockPath() const {
    return folder.Path() / kInstanceLockName;
}

std::filesystem::path CDownloaderRun::SocketPath() const {
    return folder.Path() / kActivationEndpoint;
}

EnvironmentChanges CDownloaderRun::Environment() const {
    EnvironmentChanges environment = {
        {"XDG_RUNTIME_DIR", folder.String()},
        {"TMPDIR", scratch.String()},
        {"HOME", scratch.String()},
        {"KORVATH_TRACE_MESSAGES", "1"},
        // No network: the banner pane shows an empty page.
        {"KORVATH_BANNER_URL", "about:blank"},
    };
    // DISPLAY is listed with no value instead of being left out, so that the display of the test
    // run itself is covered too.
    if (display.empty()) {
        environment.push_back({"QT_QPA_PLATFORM", "offscreen"});
        environment.push_back({"DISPLAY", std::nullopt});
    } else {
        environment.push_back({"QT_QPA_PLATFORM", "xcb"});
        environment.push_back({"DISPLAY", display});
    }
    return environment;
}

// The counter goes up before it is used and serves both kinds of start: the first file is
// start-1.log, the next start-2.log, whoever runs it.
std::string CDownloaderRun::NextOutputFile() {
    return scratch.String() + "/start-" + std::to_string(++starts) + ".log";
}

std::unique_ptr<CChildProcess> CDownloaderRun::Start(const EnvironmentChanges& extra,
                                                     const std::string& program) {
    EnvironmentChanges environment = Environment();
    // A name given in both lists now appears twice, with the caller's value last.
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<CChildProcess>(std::vector<std::string>{program}, environment,
                                           NextOutputFile());
}

std::unique_ptr<CChildProcess>
CDownloaderRun::StartAsNobody(const std::vector<std::string>& command,
                              const EnvironmentChanges& extra) {
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups"};
    // setpriv's own options must come first; the command follows as the program it turns into.
    full.insert(full.end(), command.begin(), command.end());
    EnvironmentChanges environment = Environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<CChildProcess>(full, environment, NextOutputFile());
}

std::string CDownloaderRun::CopyForAnotherUser(const std::string& program) const {
    const std::filesystem::path copy =
        std::filesystem::path(Scratch()) / std::filesystem::path(program).filename();
    // Overwriting lets a test copy the same program twice, but two programs with the same file
    // name would share one copy.
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    return copy.string();
}
