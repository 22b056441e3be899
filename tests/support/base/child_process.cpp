/*
 * Starts a program with fork and execve, its output going to a file, and follows it by process id.
 * Running is the method that normally reaps the child and stores its exit code; Wait polls it, and
 * Signal and the destructor look at the stored code first. Output, CountLines and WaitForLine work
 * from the file alone, so they also serve after the program has ended.
 */
#include "child_process.h"

#include "wait_for.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Starts from this process's own variables and lays the changes over them, so a child inherits
// whatever is not mentioned.
std::vector<std::string> ChildEnvironment(const EnvironmentChanges& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals) {
            variables[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// A normal exit gives its own code, a signal 128 plus its number: SIGKILL, 9, gives 137.
int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& command,
                             const EnvironmentChanges& environment, std::string outputFile)
    : outputFile(std::move(outputFile)) {
    // The strings and both pointer arrays are built before fork, since allocating memory in the
    // child of a threaded program can deadlock. They must also outlive the pointers into them.
    std::vector<std::string> variables = ChildEnvironment(environment);
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const int output =
        open(this->outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        throw std::runtime_error("cannot create " + this->outputFile);
    }
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // Killed with the test, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent id shows it.
        if (getppid() != parent) {
            _exit(127);
        }
        // The copies stay open across execve, while output itself closes through O_CLOEXEC.
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and buffers copied from
        // the parent.
        _exit(127);
    }
    close(output);
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
}

CChildProcess::~CChildProcess() {
    // Once reaped, the process id may belong to another program, so it must not be signalled any
    // more.
    if (!exitCode && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::optional<int> CChildProcess::Wait(std::chrono::milliseconds limit) {
    WaitFor([this] { return !Running(); }, limit);
    return exitCode;
}

bool CChildProcess::Running() {
    if (exitCode) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        exitCode = ExitCodeOf(status);
        return false;
    }
    return true;
}

void CChildProcess::Signal(int signal) {
    if (!exitCode) {
        kill(pid, signal);
    }
}

std::string CChildProcess::Output() const {
    std::ifstream file(outputFile, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int CChildProcess::CountLines(const std::string& line) const {
    std::istringstream text(Output());
    int count = 0;
    for (std::string each; std::getline(text, each);) {
        // Whole lines only; a last line without its newline is compared too.
        count += each == line ? 1 : 0;
    }
    return count;
}

bool CChildProcess::WaitForLine(const std::string& line, int count,
                                std::chrono::milliseconds limit) const {
    return WaitFor([&] { return CountLines(line) >= count; }, limit);
}

std::pair<int, std::string> RunCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return {-1, {}};
    }
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    return {ExitCodeOf(status), output};
}
