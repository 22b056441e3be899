#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One run of a program (run_job) in the background, its standard output and
// error going to a file. A kill can come from any thread at any moment: it
// reaches only this process, never a later one that reuses its id. Killed and
// reaped when the object goes.
class CJobProcess {
public:
    using Clock = std::chrono::steady_clock;

    CJobProcess(const std::vector<std::string>& command, std::string outputFile);
    ~CJobProcess();
    CJobProcess(const CJobProcess&) = delete;
    CJobProcess& operator=(const CJobProcess&) = delete;

    pid_t Pid() const { return pid; }
    // SIGKILL, unless the process has already ended; true when sent.
    bool Kill();
    // Waits until the process has ended; false when it still runs after limit.
    bool Wait(std::chrono::milliseconds limit);

    // After Wait: the exit code (128 + the signal's number for a signal), the
    // peak resident set and the moment the end was seen. The peak is the
    // program's own high-water mark (VmHWM) as last sampled, at most 5 ms
    // before the end: the kernel's figure for a child (wait4) also counts
    // what the harness had resident when it forked.
    int ExitCode() const { return exitCode; }
    uint64_t PeakRssKiB() const { return peakRssKiB; }
    Clock::time_point StartedAt() const { return startedAt; }
    Clock::time_point EndedAt() const { return endedAt; }

    // Bytes the process has read so far: through read() and its kin (file
    // reads; sockets do not count) and through mappings (the pages faulted
    // in), none once it has ended.
    std::optional<uint64_t> BytesRead();

    std::string Output() const;
    // The last line of the output, without its line end.
    std::string LastLine() const;

private:
    void SampleHighWater();

    pid_t pid = -1;
    std::string outputFile;
    Clock::time_point startedAt;
    Clock::time_point endedAt;
    std::mutex lock; // guards ended against a kill
    bool ended = false;
    int exitCode = -1;
    uint64_t peakRssKiB = 0;
};

// A number field of a one-line JSON object such as run_job's last line.
std::optional<double> JsonNumber(const std::string& line, const std::string& field);
