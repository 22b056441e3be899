// Runs one download job against a manifest URL and reports how it went, for
// benchmarks and end-to-end runs. Not part of the installed downloader.
//
//   run_job MANIFEST_URL SAVE_FOLDER [TIME_LIMIT_SECONDS]
//
// A line "S s: W N" tells each W, the piece transfers on their way, that a
// download step takes up, S seconds after Start.
//
// Exit code: 0 Complete, 1 a failure phase, 2 the time limit (job paused and
// shut down). The last line is one JSON object: the job's last figures, its
// seconds from Start to the end, the bytes the process passed to write() so
// far ("wchar" of /proc/self/io, -1 where there is none) and the files checked.
// Standard error gets one line with the failure's cause when the job ends in a
// failure phase, and while the attempts of the list phase have failed for
// about 10 s (again whenever that cause changes):
//
//   run_job: phase 5 ListFailed: the server answered HTTP 404

#include "files_download.h"
#include "program_arguments.h"
#include "settings.h"
#include "text.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char* PhaseName(uint32_t phase) {
    static const char* const names[] = {
        "Idle",       "LoadingList", "Checking",      "Downloading", "Complete",
        "ListFailed", "CheckFailed", "PrepareFailed", "WriteFailed", "ThreadFailed",
    };
    return phase < sizeof(names) / sizeof(names[0]) ? names[phase] : "Unknown";
}

bool IsFailure(uint32_t phase) {
    return phase >= JobPhase::ListFailed;
}

// How long the list's attempts fail before their cause is told.
constexpr uint32_t kFailingTellMs = 10000;

// The job's failure cause for standard error, once per cause: in a failure
// phase, or in phase 1 once its attempts have failed for kFailingTellMs.
class CCauseTeller {
public:
    void Look(CFilesDownload& job, uint32_t phase) {
        if (!IsFailure(phase) && phase != JobPhase::LoadingList) {
            return;
        }
        const JobFailure failure = job.GetFailure();
        if (failure.kind == FailureKind::None ||
            (!IsFailure(phase) && job.clock.TickCount() - failure.failingSince < kFailingTellMs)) {
            return;
        }
        std::string line = "run_job: phase " + std::to_string(phase) + " " + PhaseName(phase) +
                           ": " + DescribeFailure(failure);
        if (line != told) {
            told = std::move(line);
            std::fprintf(stderr, "%s\n", told.c_str());
            std::fflush(stderr);
        }
    }

private:
    std::string told;
};

// Bytes this process has passed to write() and its kin, or -1.
long long BytesWritten() {
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (!io) {
        return -1;
    }
    long long bytes = -1;
    char line[128];
    while (std::fgets(line, sizeof(line), io)) {
        if (std::sscanf(line, "wchar: %lld", &bytes) == 1) {
            break;
        }
    }
    std::fclose(io);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    // The save folder may hold any characters: taken as UTF-8 on every platform.
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fprintf(stderr, "usage: %s MANIFEST_URL SAVE_FOLDER [TIME_LIMIT_SECONDS]\n", argv[0]);
        return 64;
    }
    double limitSeconds = 600;
    if (arguments.size() == 3) {
        const char* text = arguments[2].c_str();
        char* end = nullptr;
        limitSeconds = std::strtod(text, &end);
        if (end == text || *end != '\0' || !(limitSeconds > 0)) {
            std::fprintf(stderr, "%s: bad time limit '%s'\n", argv[0], text);
            return 64;
        }
    }
    // The settings as the environment gives them, the manifest URL from the
    // command line.
    JobOptions options = JobOptionsFromEnvironment();
    options.manifestUrl = arguments[0];

    using Clock = std::chrono::steady_clock;
    Clock::time_point started = Clock::now();
    options.windowTrace = [&started](unsigned window) {
        const double at = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("%.3f s: W %u\n", at, window);
        std::fflush(stdout);
    };
    CFilesDownload job(std::move(options));
    started = Clock::now();
    job.Start(Utf8ToUtf16(arguments[1]), nullptr);
    job.Resume();

    uint32_t lastPhase = UINT32_MAX;
    CCauseTeller causes;
    ProgressSnapshot progress;
    double seconds = 0;
    int exitCode = 2;
    for (;;) {
        progress = job.GetProgress();
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (progress.phase != lastPhase) {
            lastPhase = progress.phase;
            std::printf("%.3f s: phase %" PRIu32 " %s, %" PRIu64 "/%" PRIu64 " bytes\n", seconds,
                        progress.phase, PhaseName(progress.phase), progress.doneBytes,
                        progress.totalBytes);
            std::fflush(stdout);
        }
        causes.Look(job, progress.phase);
        if (progress.phase == JobPhase::Complete) {
            exitCode = 0;
            break;
        }
        if (IsFailure(progress.phase)) {
            exitCode = 1;
            break;
        }
        if (seconds >= limitSeconds) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    job.Pause();
    // A job that finished or failed holds no file and its worker only sleeps:
    // leave without waiting out its 1000 ms idle steps. A job stopped by the
    // time limit may be inside a transfer or a write and is shut down properly.
    if (exitCode == 2) {
        job.Shutdown();
    }

    std::fflush(stdout); // the phase lines count before the figure is read
    std::printf("{\"phase\":%" PRIu32 ",\"doneBytes\":%" PRIu64 ",\"totalBytes\":%" PRIu64
                ",\"seconds\":%.3f,\"wchar\":%lld,\"checkedFiles\":%" PRIu32 "}\n",
                progress.phase, progress.doneBytes, progress.totalBytes, seconds, BytesWritten(),
                job.checkedFiles.load());
    std::fflush(stdout);
    if (exitCode != 2) {
        std::_Exit(exitCode);
    }
    return exitCode;
}
