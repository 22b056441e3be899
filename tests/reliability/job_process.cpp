/*
 * Runs a program as a child process and measures it from outside. The constructor forks and
 * executes it with its output going to a file, Wait polls until it has ended, samples its memory
 * from /proc on the way and then reaps it, and Output and LastLine read the file back. Kill and
 * BytesRead may be called from other threads meanwhile: they share a lock with the step that sets
 * ended and reaps, so the id they use still belongs to this child.
 */
#include "job_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

CJobProcess::CJobProcess(const std::vector<std::string>& command, std::string output)
    : outputFile(std::move(output)) {
    // The pointers borrow the strings of command, which outlive the fork; execv needs the null
    // pointer at the end.
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + outputFile);
    }
    // Taken before the fork: if the parent dies before prctl takes effect, no death signal will
    // come, and the changed parent id tells the child to leave.
    const pid_t parent = getpid();
    startedAt = Clock::now();
    pid = fork();
    if (pid == 0) {
        // Dies with the harness, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and the flushing of stdio
        // buffers copied from the parent.
        _exit(127);
    }
    close(fd);
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
}

CJobProcess::~CJobProcess() {
    Kill();
    Wait(std::chrono::seconds(30));
}

bool CJobProcess::Kill() {
    std::lock_guard guard(lock);
    // An id of 0 or below would make kill address a whole group of processes. The lock is held
    // until the signal is sent, so Wait cannot reap the child in between.
    if (ended || pid <= 0) {
        return false;
    }
    return kill(pid, SIGKILL) == 0;
}

bool CJobProcess::Wait(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    Clock::time_point sampled;
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (ended) {
                return true;
            }
        }
        if (Clock::now() - sampled >= std::chrono::milliseconds(5)) {
            sampled = Clock::now();
            SampleHighWater();
        }
        // Seen without reaping, so the id stays this process's until ended is set.
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 while the child still runs and leaves si_pid at 0,
        // so the id has to be compared too.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            break;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::lock_guard guard(lock);
    endedAt = Clock::now();
    ended = true;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
        // A program that returns 3 gives 3; one ended by SIGKILL (9) gives 137. If waitpid fails,
        // exitCode stays -1.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return true;
}

void CJobProcess::SampleHighWater() {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        return;
    }
    char line[256];
    // A child that has ended but is not yet reaped has no VmHWM line, so the previous sample
    // stands.
    while (std::fgets(line, sizeof(line), file)) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) {
            // The latest value, not the largest: before exec the child's mark
            // is the harness's; after it the mark only grows.
            peakRssKiB = kib;
            break;
        }
    }
    std::fclose(file);
}

std::optional<uint64_t> CJobProcess::BytesRead() {
    std::lock_guard guard(lock);
    if (ended) {
        return std::nullopt;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/io", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    const bool read = std::fscanf(file, "rchar: %llu", &value) == 1;
    std::fclose(file);
    if (!read) {
        return std::nullopt;
    }
    // Pieces hashed through a mapping pass through no read(): the pages they
    // fault in count instead, each fault as the 64 KiB the kernel maps around
    // it. That may overstate a check's progress, never understate it.
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    file = std::fopen(path, "r");
    if (!file) {
        return std::nullopt;
    }
    char stat[1024] = {};
    const size_t length = std::fread(stat, 1, sizeof(stat) - 1, file);
    std::fclose(file);
    // The fields after the program's name (which may hold spaces) in brackets.
    const char* after = std::strrchr(stat, ')');
    unsigned long long minor = 0;
    unsigned long long major = 0;
    // Skips the seven fields from the state to the flags, takes the minor faults, skips those of
    // waited-for children and takes the major faults. With rchar 100000 and two faults the result
    // is 100000 + 131072 = 231072.
    if (length == 0 || !after ||
        std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %llu %*u %llu", &minor, &major) != 2) {
        return std::nullopt;
    }
    return value + (minor + major) * 65536ull;
}

std::string CJobProcess::Output() const {
    std::ifstream file(outputFile, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string CJobProcess::LastLine() const {
    // Line ends are stripped first, so "a\nb\n\n" gives "b" rather than an empty line.
    std::string text = Output();
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

std::optional<double> JsonNumber(const std::string& line, const std::string& field) {
    // Finds the first occurrence of the quoted name directly followed by a colon. strtod skips
    // spaces after it and stops at the comma or bracket, so "phase":4, gives 4; a value that does
    // not start as a number gives none.
    const std::string key = "\"" + field + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char* start = line.c_str() + at + key.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start) {
        return std::nullopt;
    }
    return value;
}
