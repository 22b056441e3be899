#pragma once

#include "reply_fault.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct FaultyServerOptions {
    std::string runJob;           // the run_job program
    std::filesystem::path folder; // an empty scratch folder
    uint32_t pieceBytes = 64 * 1024;
    // run_job's time limit: when it passes, run_job pauses the job and shuts
    // it down.
    double limitSeconds = 1.5;
};

// One run of run_job against a client of one file of three pieces whose
// middle piece is always answered with the row's fault.
struct FaultyServerRow {
    ReplyFault fault = ReplyFault::None;
    int exitCode = -1;
    bool ended = false; // within the limit and 20 s more
    int attempts = 0;   // requests for the faulty piece
    // Bytes on disk that are neither the file's old bytes (zeros: it was
    // missing) nor its verified bytes, and bytes past its size.
    uint64_t badBytesOnDisk = 0;
    bool faultyPieceWritten = false; // the faulty piece's place is no longer zeros
    bool firstPieceWritten = false;
    uint64_t fileSize = 0;
    uint64_t targetSize = 0;
    uint64_t maxBytesPerAttempt = 0; // body bytes the server sent in one attempt
    double secondAttemptAfter = 0;   // seconds between the first two attempts, 0 with one
    std::vector<double> attemptsAt;  // seconds after the process started
    // Wall time from the start of the process to its end, less the job's own
    // seconds until the pause: the time from the pause to the exit, plus the
    // process's start-up (a few ms).
    double pauseToExit = 0;
    uint64_t peakRssKiB = 0;
    std::string lastLine; // run_job's JSON line
};

// The honest reply (ReplyFault::None) first, then every fault of ReplyFaultRows.
std::vector<ReplyFault> HonestThenEveryFault();

// Runs the rows side by side, each with its own server, folder and run_job.
class CFaultyServerTable {
public:
    explicit CFaultyServerTable(FaultyServerOptions options);
    std::vector<FaultyServerRow> Run(const std::vector<ReplyFault>& faults);

private:
    FaultyServerRow RunOne(ReplyFault fault, const std::filesystem::path& folder);

    FaultyServerOptions options;
};
