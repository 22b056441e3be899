#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// A progress bar with bytes, rate and time left, redrawn in place on a
// terminal. On anything else nothing is drawn and only the closing line is
// written, so logs and pipes get one quiet line.
class CProgressDisplay {
public:
    // seconds: a steady clock in seconds; the real one when empty.
    CProgressDisplay(std::FILE* stream, bool terminal, unsigned columns,
                     std::function<double()> seconds = {});

    void Begin(uint64_t totalBytes);
    // Redraws the bar, at most ten times a second.
    void Update(uint64_t doneBytes);
    // Removes the bar and writes line.
    void End(const std::string& line);

    // Seconds since Begin.
    double Elapsed() const;

    // The bar's line, at most columns - 1 characters wide.
    static std::string BarLine(uint64_t done, uint64_t total, double seconds, unsigned columns);

private:
    std::FILE* stream;
    bool terminal;
    unsigned columns;
    std::function<double()> seconds;
    uint64_t total = 0;
    double started = 0;
    double drawn = -1;
    bool shown = false;
};

// 1536 -> "1.5 KiB", 1073741824 -> "1.00 GiB".
std::string FormatBytes(uint64_t bytes);
// Whole seconds as "m:ss" or "h:mm:ss".
std::string FormatDuration(double seconds);
