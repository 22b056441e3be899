#pragma once

#include <cstdio>
#include <functional>
#include <string>

class CJobClock;
class CSourceReader;

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1; // verify: damaged or missing pieces
constexpr int kExitError = 2;

// What a command runs with; tests hand in streams, a reader and a clock.
struct ToolContext {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;
    unsigned errColumns = 80;
    CSourceReader* reader = nullptr; // nullptr: the files themselves
    std::function<double()> seconds; // for the progress display; empty: the real clock
    CJobClock* clock = nullptr;      // for the check's waits; nullptr: the real clock
};

// Writes "korvath-manifest: message" to the error stream; returns kExitError.
int Fail(const ToolContext& context, const std::string& message);
// The same line for something that is no failure.
void Note(const ToolContext& context, const std::string& message);
