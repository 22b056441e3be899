/*
 * Draws a one-line progress bar on a terminal and formats byte counts and durations. Begin sets
 * the total and the start time and draws the first bar, Update redraws it at a limited rate, and
 * End wipes it and prints a closing line. Without a terminal Update draws nothing, yet End still
 * prints its line.
 */
#include "progress_display.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double kRedrawSeconds = 0.1;
// "100%  1023.9 MiB / 1023.9 MiB  1023.9 MiB/s  99:59:59 left"
constexpr size_t kLongestText = 58;
// Before this, a rate says little.
constexpr double kRateAfterSeconds = 0.2;

// A steady clock does not jump when the system time is changed, so elapsed times cannot turn
// negative.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Printed(const char* format, double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof(text), format, value, unit);
    return text;
}

} // namespace

// Divides by 1024 until the value is below 1024 or the unit is TiB, with two decimals from GiB up:
// 1536 gives "1.5 KiB", 1610612736 gives "1.50 GiB".
std::string FormatBytes(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return Printed(unit >= 2 ? "%.2f %s" : "%.1f %s", value, units[unit]);
}

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and 3725 gives 1:02:05. Negative
// input counts as zero.
std::string FormatDuration(double seconds) {
    const auto whole = static_cast<uint64_t>(std::max(0.0, std::round(seconds)));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof(text), "%u:%02u:%02u", static_cast<unsigned>(whole / 3600),
                      static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
    } else {
        std::snprintf(text, sizeof(text), "%u:%02u", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    }
    return text;
}

// An empty seconds function selects the steady clock; a caller may pass a clock of its own.
CProgressDisplay::CProgressDisplay(std::FILE* stream, bool terminal, unsigned columns,
                                   std::function<double()> seconds)
    : stream(stream), terminal(terminal), columns(columns),
      seconds(seconds ? std::move(seconds) : SteadySeconds) {}

void CProgressDisplay::Begin(uint64_t totalBytes) {
    total = totalBytes;
    started = seconds();
    // Negative means nothing is drawn yet, which lets the Update below past the redraw limit.
    drawn = -1;
    Update(0);
}

double CProgressDisplay::Elapsed() const {
    return seconds() - started;
}

void CProgressDisplay::Update(uint64_t doneBytes) {
    if (!terminal) {
        return;
    }
    const double now = Elapsed();
    // Skips a redraw within 0.1 s of the last one, except once all bytes are done, so the limit
    // does not swallow the full bar.
    if (drawn >= 0 && now - drawn < kRedrawSeconds && doneBytes < total) {
        return;
    }
    drawn = now;
    shown = true;
    // Back to the line's start, the bar, and clear what a longer line left.
    std::fprintf(stream, "\r%s\x1b[K", BarLine(doneBytes, total, now, columns).c_str());
    std::fflush(stream);
}

void CProgressDisplay::End(const std::string& line) {
    // shown is set only after a bar was drawn, so no escape codes reach a stream that is not a
    // terminal.
    if (shown) {
        std::fputs("\r\x1b[K", stream);
        shown = false;
    }
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

// For 512 MiB of 1 GiB after 4 s on 80 columns: fraction 0.5, rate 128 MiB/s, 0:04 left, and a bar
// of 80 - 58 - 4 = 18 cells, 9 of them filled.
std::string CProgressDisplay::BarLine(uint64_t done, uint64_t total, double seconds,
                                      unsigned columns) {
    done = std::min(done, total);
    // A total of zero counts as complete, which also avoids a division by zero.
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    char percent[8];
    std::snprintf(percent, sizeof(percent), "%3u%%", static_cast<unsigned>(fraction * 100));

    std::string text = std::string(percent) + "  " + FormatBytes(done) + " / " + FormatBytes(total);
    // done > 0 keeps the rate above zero, as the time left is divided by it.
    if (seconds >= kRateAfterSeconds && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        text += "  " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
        text += "  " + FormatDuration(static_cast<double>(total - done) / rate) + " left";
    } else {
        text += "  --:-- left";
    }

    // The bar takes what the longest text leaves of the line, so that it keeps
    // its width while the text changes.
    const size_t room = columns > kLongestText + 4 ? columns - kLongestText - 4 : 0;
    // The 4 taken off above are the two brackets, the space and one free column. Narrow terminals
    // still get 10 cells, and the cut below shortens the line.
    const size_t width = std::clamp<size_t>(room, 10, 40);
    const auto filled = static_cast<size_t>(fraction * static_cast<double>(width));
    std::string line = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    line += text;
    // Stops one short of the width, since a full line may wrap and \r would then return to the
    // wrong row. A width of 0 or 1 cuts nothing.
    if (line.size() >= columns && columns > 1) {
        line.resize(columns - 1);
    }
    return line;
}
