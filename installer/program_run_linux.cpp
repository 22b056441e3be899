/*
 * Starts a helper program with posix_spawn, waits for it against a steady-clock deadline and turns
 * its wait status into a ProgramResult. RunProgram prepares the descriptors, signal state and
 * argument arrays, hands the child's pid to WaitUntil, and on expiry either kills the child's
 * process group or leaves it running. DesktopEnvironment stands apart from that path: it builds a
 * list in the form ProgramRun::environment takes.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Owns the two spawn objects so that every return from RunProgram destroys them. Copying is
// deleted because a copy would destroy the same objects twice.
class CSpawnSetup {
public:
    CSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~CSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Builds the null-terminated array that posix_spawn expects. The pointers lead into texts, so
// texts must outlive the result and must not be changed meanwhile.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Without WUNTRACED, waitpid reports only children that have ended, so a status that is not an
// exit means a signal ended the program.
ProgramResult FromStatus(int status) {
    ProgramResult result;
    if (WIFEXITED(status)) {
        result.end = ProgramResult::End::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.end = ProgramResult::End::Signalled;
    }
    return result;
}

enum class Waited { Ended, Running, Lost };

// Waits for pid until deadline; its status when it ended.
Waited WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    // Readable once the process has ended. The system call itself: the C
    // library's wrapper of this release lacks C linkage for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    Waited waited = Waited::Running;
    for (;;) {
        // Asked before the clock is read, so a program that ends during the last wait still counts
        // as Ended, even with the deadline just passed.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            waited = Waited::Ended;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            waited = Waited::Lost;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions: with 0.4 ms left the count is 0 and the wait is over.
        if (left.count() <= 0) {
            break;
        }
        if (pidfd >= 0) {
            pollfd ready{pidfd, POLLIN, 0};
            // The cap keeps the value within poll's int; a longer wait goes round the loop again,
            // so 150 seconds take polls of up to 60, 60 and 30 seconds.
            poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        } else {
            // Without a pidfd there is nothing to poll, so the child is checked about every 10 ms.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    return waited;
}

} // namespace

ProgramResult RunProgram(const ProgramRun& run) {
    CSpawnSetup setup;
    if (run.input >= 0) {
        // File actions run in the child in the order they are added, so the input is duplicated
        // before the descriptors above standard error are closed.
        posix_spawn_file_actions_adddup2(&setup.actions, run.input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (run.quiet) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // Nothing of this process beyond the three standard streams.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // A blocked signal mask and ignored signals would otherwise pass through exec into the
    // program; both are reset below.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (run.killAfterLimit) {
        // A group of its own, so that whatever it starts goes with it.
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid, which the kill after the
        // limit relies on.
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<std::string> argv = {run.program};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    // A copy, because the pointer array needs writable strings and run is const.
    std::vector<std::string> envp = run.environment;
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);

    ProgramResult result;
    // A path that is not absolute is reported as NotStarted, the default of result, before
    // anything is spawned.
    if (run.program.empty() || run.program[0] != '/') {
        return result;
    }
    const Clock::time_point deadline = Clock::now() + run.limit;
    pid_t pid = -1;
    if (posix_spawn(&pid, run.program.c_str(), &setup.actions, &setup.attributes,
                    argvPointers.data(), envpPointers.data()) != 0) {
        return result;
    }
    int status = 0;
    const Waited waited = WaitUntil(pid, deadline, status);
    if (waited == Waited::Ended) {
        return FromStatus(status);
    }
    if (waited == Waited::Lost) {
        result.end = ProgramResult::End::Lost;
        return result;
    }
    if (!run.killAfterLimit) {
        result.end = ProgramResult::End::StillRunning;
        return result;
    }
    // The negative pid addresses the whole group. The child has not been reaped yet, so its pid
    // cannot have passed to another process.
    kill(-pid, SIGKILL);
    // Reaps the killed child so that no zombie stays. The status is dropped: a program that ended
    // just after the deadline is reported as Killed too.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.end = ProgramResult::End::Killed;
    return result;
}

std::vector<std::string> DesktopEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "PATH=", 5) != 0) {
            environment.emplace_back(*entry);
            continue;
        }
        std::string path;
        const std::string value = *entry + 5;
        size_t at = 0;
        // The bound includes value.size() so that an empty last entry is seen and dropped as well.
        // For example "/usr/bin::bin:/bin" becomes "/usr/bin:/bin".
        while (at <= value.size()) {
            size_t end = value.find(':', at);
            if (end == std::string::npos) {
                end = value.size();
            }
            const std::string folder = value.substr(at, end - at);
            if (!folder.empty() && folder[0] == '/') {
                path += (path.empty() ? "" : ":") + folder;
            }
            at = end + 1;
        }
        environment.push_back("PATH=" + path);
    }
    return environment;
}
