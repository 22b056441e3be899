#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Environment changes for a child: a value sets the variable, none removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A program started in the background with its standard output and error
// going to a file. Killed and reaped when the object goes.
class CChildProcess {
public:
    CChildProcess(const std::vector<std::string>& command, const EnvironmentChanges& environment,
                  std::string outputFile);
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    pid_t Pid() const { return pid; }
    // The exit code (128 + signal number for a signal), or none while it still runs after limit.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    bool Running();
    void Signal(int signal);
    // What the program wrote so far, and how many of its lines equal line.
    std::string Output() const;
    int CountLines(const std::string& line) const;
    // Waits until the program has written line at least count times.
    bool WaitForLine(const std::string& line, int count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    pid_t pid = -1;
    std::optional<int> exitCode;
    std::string outputFile;
};

// Like WaitFor, for conditions that start programs: tests them every 20 ms.
template <typename Condition>
bool PollCommand(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs a shell command to its end: exit code and standard output.
std::pair<int, std::string> RunCommand(const std::string& command);
