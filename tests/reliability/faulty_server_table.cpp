/*
 * Measures how run_job behaves when a server answers one piece of a file wrongly. Run starts one
 * thread per fault and returns the rows in the order of the faults. On each thread RunOne builds
 * the same three-piece file, serves it from its own server and waits for the process, then fills
 * the row from the process, the server's list of served ranges and the bytes on disk. The wait
 * comes first, so that those records have settled when they are read.
 */
#include "faulty_server_table.h"

#include "client_server.h"
#include "job_process.h"
#include "scoped_variable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr char kFileName[] = "\\Data\\faulty.pak";
// Counted from 0: with pieces of 65536 bytes the faulty one starts at byte 65536 and the last one
// at 131072.
constexpr size_t kFaultyPiece = 1;

std::string Pattern(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

CFaultyServerTable::CFaultyServerTable(FaultyServerOptions tableOptions)
    : options(std::move(tableOptions)) {}

std::vector<FaultyServerRow> CFaultyServerTable::Run(const std::vector<ReplyFault>& faults) {
    // The server answers the request for the faulty piece alone wrongly, so
    // every run_job asks for one piece per request.
    const CScopedVariable oneRangePerPiece("KORVATH_LONGEST_RANGE", std::string("1"));
    // Declared after the scoped variable, so it is destroyed first: if one get throws, the futures
    // made by std::async still wait for their threads before the variable goes.
    std::vector<std::future<FaultyServerRow>> running;
    for (size_t i = 0; i < faults.size(); ++i) {
        const fs::path folder = options.folder / ("row-" + std::to_string(i));
        running.push_back(std::async(std::launch::async, [this, fault = faults[i], folder] {
            return RunOne(fault, folder);
        }));
    }
    std::vector<FaultyServerRow> rows;
    for (auto& row : running) {
        rows.push_back(row.get());
    }
    return rows;
}

FaultyServerRow CFaultyServerTable::RunOne(ReplyFault fault, const fs::path& folder) {
    FaultyServerRow row;
    row.fault = fault;
    fs::create_directories(folder);
    const fs::path save = folder / "save";

    TestFile file{kFileName, {}};
    for (uint32_t i = 0; i < 3; ++i) {
        file.pieces.push_back(Pattern(options.pieceBytes, 500 + i));
    }
    const std::string content = file.Content();
    row.targetSize = content.size();
    const uint64_t faultyFirst = uint64_t{options.pieceBytes} * kFaultyPiece;

    CClientServer server({file});
    if (fault != ReplyFault::None) {
        server.SetFault(0, faultyFirst, fault);
    }
    char limit[32];
    std::snprintf(limit, sizeof(limit), "%.3f", options.limitSeconds);
    CJobProcess process({options.runJob, server.ManifestUrl(), save.string(), limit},
                        (folder / "run_job.log").string());
    const auto bound = std::chrono::milliseconds(static_cast<int64_t>(options.limitSeconds * 1000));
    row.ended = process.Wait(bound + std::chrono::seconds(20));
    // ended stays false after this kill, even once the second Wait has reaped the process; the row
    // then shows exit code 137 (128 + 9).
    if (!row.ended) {
        process.Kill();
        process.Wait(std::chrono::seconds(30));
    }
    row.exitCode = process.ExitCode();
    row.peakRssKiB = process.PeakRssKiB();
    row.lastLine = process.LastLine();
    if (const std::optional<double> seconds = JsonNumber(row.lastLine, "seconds")) {
        row.pauseToExit =
            std::chrono::duration<double>(process.EndedAt() - process.StartedAt()).count() -
            *seconds;
    }

    std::vector<ServedRange> attempts;
    for (const ServedRange& range : server.Served()) {
        // Matched by the first byte alone: a longer range that began at piece 0 and ran over this
        // one would be missed, which is why one piece per request matters here.
        if (range.first == faultyFirst) {
            attempts.push_back(range);
            row.attemptsAt.push_back(
                std::chrono::duration<double>(range.arrived - process.StartedAt()).count());
            row.maxBytesPerAttempt = std::max(row.maxBytesPerAttempt, range.bytesSent);
        }
    }
    row.attempts = static_cast<int>(attempts.size());
    if (attempts.size() >= 2) {
        row.secondAttemptAfter =
            std::chrono::duration<double>(attempts[1].arrived - attempts[0].arrived).count();
    }

    std::string disk;
    std::string path = save.string() + kFileName;
    std::replace(path.begin(), path.end(), '\\', '/');
    disk = ReadAll(path);
    row.fileSize = disk.size();
    if (disk.size() > content.size()) {
        row.badBytesOnDisk += disk.size() - content.size();
    }
    for (size_t i = 0; i < content.size(); ++i) {
        // A byte missing from a short file counts as zero, and zero is accepted at any place, so a
        // missing file gives no bad bytes.
        const char now = i < disk.size() ? disk[i] : '\0';
        if (now != '\0' && now != content[i]) {
            ++row.badBytesOnDisk;
        }
    }
    // Pads with zeros to a full piece, so a file that is missing or ends early compares like a
    // piece that was not written.
    auto region = [&](uint64_t first) {
        std::string bytes = first < disk.size() ? disk.substr(first, options.pieceBytes) : "";
        bytes.resize(options.pieceBytes, '\0');
        return bytes;
    };
    row.faultyPieceWritten = region(faultyFirst) != std::string(options.pieceBytes, '\0');
    row.firstPieceWritten = region(0) == file.pieces[0];
    return row;
}

std::vector<ReplyFault> HonestThenEveryFault() {
    std::vector<ReplyFault> faults = {ReplyFault::None};
    for (const ReplyFaultRow& row : ReplyFaultRows()) {
        faults.push_back(row.fault);
    }
    return faults;
}
