#pragma once

#include <chrono>
#include <string>
#include <vector>

// One run of a helper program: started by its absolute path, never through a
// shell or a PATH lookup, with exactly the given environment, and waited for
// at most limit.
struct ProgramRun {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // "NAME=value" entries, all the program gets
    int input = -1;                       // becomes its standard input; -1: /dev/null
    bool quiet = false;                   // standard output and error to /dev/null
    std::chrono::milliseconds limit{0};
    // After the limit the program and everything it started are killed;
    // otherwise they are left running.
    bool killAfterLimit = true;
};

struct ProgramResult {
    // Lost: its end could not be observed (someone else reaped it).
    enum class End { Exited, Signalled, NotStarted, Killed, StillRunning, Lost };
    End end = End::NotStarted;
    int exitCode = -1; // when Exited
};

// Runs the program and waits for it; blocks the calling thread up to run.limit.
ProgramResult RunProgram(const ProgramRun& run);

// This process's environment for a program of the user's desktop, without
// the PATH entries that are not absolute: an empty or relative entry would
// find programs in the current folder, which is the save folder.
std::vector<std::string> DesktopEnvironment();
