#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class CJobClock;
class CSourceReader;

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;          // verify: damaged or missing pieces
constexpr int kExitNothingToPublish = 1; // create: an empty client
constexpr int kExitError = 2;

// What a command runs with; tests hand in streams, a reader and a clock.
struct ToolContext {
    std::FILE* in = stdin; // what "-" reads
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;
    unsigned errColumns = 80;
    CSourceReader* reader = nullptr; // nullptr: the files themselves
    std::function<double()> seconds; // for the progress display; empty: the real clock
    CJobClock* clock = nullptr;      // for the check's waits; nullptr: the real clock
    bool quiet = false;              // -q: errors and warnings only
    // The smallest --piece-size create takes; tests lower it to cut pieces of
    // a few bytes from small fixtures.
    uint32_t minPieceSize = 64 * 1024;
};

// Writes "korvath-manifest: message" to the error stream; returns kExitError.
int Fail(const ToolContext& context, const std::string& message);
// The same line for something that is no failure; nothing when quiet.
void Note(const ToolContext& context, const std::string& message);
// The same line as Fail without its exit code, also when quiet: one of
// several reasons, or a warning.
void Explain(const ToolContext& context, const std::string& message);
