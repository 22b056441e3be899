/*
 * Runs a private Xvfb server with an openbox window manager on it, and shell commands against that
 * display. The constructor forks the server, reads the display number it reports through a pipe,
 * starts the window manager under that number and polls until it has announced itself. A failed
 * pipe, fork or server start returns early, before any window manager exists. The destructor ends
 * the window manager first, while its server still runs.
 */
#include "x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// Reads the display number that Xvfb writes to its -displayfd descriptor.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        // Waiting in slices of 100 ms brings the deadline check round again even when nothing is
        // written.
        if (poll(&wait, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        // End of file means the server went before finishing its line, so the caller learns of it
        // without waiting out the deadline.
        if (read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
    return {};
}

} // namespace

CXDisplay::CXDisplay() {
    int display[2];
    if (pipe(display) != 0) {
        return;
    }
    const pid_t parent = getpid();
    serverPid = fork();
    if (serverPid == 0) {
        // Gone with the test, whatever ends it; and never holding the test
        // runner's output pipes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the call above; one that died
        // earlier shows as a changed parent id.
        if (getppid() != parent) {
            _exit(127);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(display[0]);
        const std::string fd = std::to_string(display[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While this copy of the write end stayed open, a server that failed to start would not show
    // as end of file.
    close(display[1]);
    const std::string number = serverPid > 0 ? ReadDisplayNumber(display[0]) : std::string();
    close(display[0]);
    if (number.empty()) {
        return;
    }
    name = ":" + number;
    windowManager =
        std::make_unique<CChildProcess>(std::vector<std::string>{"/usr/bin/openbox"},
                                        EnvironmentChanges{{"DISPLAY", name}}, "/dev/null");
    ready = PollCommand(
        [this] {
            return Run("xprop -root _NET_SUPPORTING_WM_CHECK").second.find("window id") !=
                   std::string::npos;
        },
        std::chrono::seconds(20));
}

CXDisplay::~CXDisplay() {
    windowManager.reset();
    if (serverPid > 0) {
        kill(serverPid, SIGTERM);
        waitpid(serverPid, nullptr, 0);
    }
}

std::pair<int, std::string> CXDisplay::Run(const std::string& command) const {
    return RunCommand("DISPLAY=" + name + " " + command + " 2>/dev/null");
}
