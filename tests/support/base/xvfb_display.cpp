/*
 * Runs Xvfb as a child process and learns its display number through a pipe. Start forks, the
 * child becomes the server, and the parent reads digits up to the newline; the destructor ends the
 * child and reaps it.
 */
#include "xvfb_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

CXvfbDisplay::~CXvfbDisplay() {
    // pid is -1 before Start and after a failed fork, and kill(-1) would signal every process the
    // user may signal.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

bool CXvfbDisplay::Start(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Gone with the test, whatever ends it, and never holding the test
        // runner's output pipes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(fds[0]);
        // The write end goes over by number and survives the exec, since pipe() sets no
        // close-on-exec flag.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy open, a server that died early would never show as end of file, and poll
    // would wait its full 20 seconds.
    close(fds[1]);
    // The server writes the display number and a newline once it accepts clients.
    std::string number;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) {
            break;
        }
        char c = 0;
        const ssize_t got = read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        return false;
    }
    name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    return true;
}
