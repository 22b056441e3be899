// The reliability figures at full size, printed as Markdown table rows.
//
//   reliability kill-sweep [--piece-kib N] [--scale N] [--kills N] [--seeds A,B,...]
//   reliability faulty-server [--piece-kib N] [--limit SECONDS]
//
// Both drive run_job (--run-job PATH, default: the one built beside this
// program) against an in-process server on 127.0.0.1, in a temporary folder.

#include "faulty_server_table.h"
#include "kill_sweep.h"
#include "temp_dir.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

double MiB(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// --name value pairs after the command; false on anything else.
bool ParseOptions(int argc, char** argv, std::map<std::string, std::string>& values) {
    // argv[0] is the program and argv[1] the command, so pairs start at index 2. A name left
    // without a value fails the i + 1 test: "kill-sweep --kills" returns false.
    for (int i = 2; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
            return false;
        }
        // The + 2 skips the dashes, so --seeds is stored under "seeds". A name given twice keeps
        // its last value, and a name that neither command looks up is stored without complaint.
        values[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

std::string Value(const std::map<std::string, std::string>& values, const std::string& name,
                  const std::string& fallback) {
    auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

// Prints one table row per seed and returns 0 only if no seed reported a problem, else 1.
int KillSweep(const std::map<std::string, std::string>& values) {
    std::vector<uint32_t> seeds;
    std::stringstream list(Value(values, "seeds", "1"));
    // Splits at the commas: "3,7" gives the seeds 3 and 7, each with a sweep and a row of its own.
    for (std::string seed; std::getline(list, seed, ',');) {
        seeds.push_back(static_cast<uint32_t>(std::stoul(seed)));
    }
    // Twelve columns. The separator line below and the row format in the loop must keep the same
    // count, or the Markdown table breaks.
    std::printf("| seed | client | pieces to fetch | kills: check / download | restarts | corrupt "
                "files at the end | torn pieces after a kill | foreign bytes after a kill | bytes "
                "fetched again per restart: max / median | pieces fetched again: max | intact "
                "pieces fetched | seconds |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (uint32_t seed : seeds) {
        // Made anew for each seed, since a sweep needs an empty folder: files left by the seed
        // before would count as pieces already fetched.
        CTempDir folder;
        KillSweepOptions options;
        options.runJob = Value(values, "run-job", KORVATH_RUN_JOB);
        options.folder = folder.Path();
        // The option is in KiB and the sweep wants bytes: the default 1024 becomes 1048576.
        options.pieceBytes =
            static_cast<uint32_t>(std::stoul(Value(values, "piece-kib", "1024"))) * 1024u;
        options.scale = std::stoi(Value(values, "scale", "2"));
        options.kills = std::stoi(Value(values, "kills", "40"));
        options.seed = seed;
        options.piecesInHand = PiecesInHand();
        const KillSweepFigures figures = CKillSweep(options).Run();
        // refetchedBytes holds one entry per restart, so its size is the number of restarts.
        std::printf("| %" PRIu32 " | %.1f MiB, %d pieces of %" PRIu32
                    " KiB | %d | %d / %d of %d | %zu | %d | %d | %" PRIu64 " | %" PRIu64
                    " / %" PRIu64 " | %d | %d | %.1f |\n",
                    seed, MiB(figures.clientBytes), figures.pieces, options.pieceBytes / 1024,
                    figures.piecesToFetch, figures.killedInCheck, figures.killedInDownload,
                    figures.aimed, figures.refetchedBytes.size(), figures.corruptFiles,
                    figures.tornPieces, figures.foreignBytes, figures.MaxRefetchedBytes(),
                    figures.MedianRefetchedBytes(), figures.MaxRefetchedPieces(),
                    figures.intactFetched, figures.seconds);
        // Brings the finished row out before the details on stderr, and lets a long sweep be
        // followed when stdout goes to a file.
        std::fflush(stdout);
        for (const std::string& torn : figures.torn) {
            std::fprintf(stderr, "seed %" PRIu32 ": %s\n", seed, torn.c_str());
        }
        for (const std::string& problem : figures.problems) {
            std::fprintf(stderr, "seed %" PRIu32 ": PROBLEM: %s\n", seed, problem.c_str());
        }
        // Counts seeds, not problems: a seed with three problems adds 1. The torn list is printed
        // but does not fail the seed by itself.
        failures += figures.problems.empty() ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}

// "ok", or what was not as promised. mode is null for the honest baseline.
std::string Verdict(const FaultyServerRow& row, const ReplyFaultRow* mode, double limitSeconds) {
    // The first check that fails gives the verdict. This one comes first because the exit code and
    // the attempts mean little for a run that did not end.
    if (!row.ended) {
        return "NO: did not end after the pause";
    }
    // The honest reply is meant to be written, so faultyPieceWritten counts only when there is a
    // fault mode. Bad bytes on disk fail both kinds of row.
    if (row.badBytesOnDisk != 0 || (mode && row.faultyPieceWritten)) {
        return "NO: a bad reply reached the disk";
    }
    if (!mode) {
        return row.exitCode == 0 ? "ok" : "NO: not Complete";
    }
    // With a faulty reply the job cannot complete, so the run is ended by the pause and 2 is the
    // one exit code accepted.
    if (row.exitCode != 2) {
        return "NO: exit " + std::to_string(row.exitCode);
    }
    if (mode->endsOnItsOwn && row.attempts < 2) {
        return "NO: not asked for again";
    }
    // A slow reply must be given up after about a minute (the stall limits).
    if (!mode->endsOnItsOwn && limitSeconds >= 65 && row.attempts < 2) {
        return "NO: never given up in " + std::to_string(static_cast<int>(limitSeconds)) + " s";
    }
    // A slow reply under a short limit also ends here: with --limit 30 a single attempt is
    // accepted, because the stall limits had no time to run out.
    return "ok";
}

int FaultyServer(const std::map<std::string, std::string>& values) {
    CTempDir folder;
    FaultyServerOptions options;
    options.runJob = Value(values, "run-job", KORVATH_RUN_JOB);
    options.folder = folder.Path();
    options.pieceBytes =
        static_cast<uint32_t>(std::stoul(Value(values, "piece-kib", "1024"))) * 1024u;
    // The default of 75 lies above the 65 seconds from which Verdict() demands a second attempt at
    // a slow reply.
    options.limitSeconds = std::stod(Value(values, "limit", "75"));

    // The honest reply comes first and the faults follow in the order of ReplyFaultRows(). The
    // loop below pairs rows with modes by position and relies on this.
    const std::vector<ReplyFault> faults = HonestThenEveryFault();
    const std::vector<FaultyServerRow> rows = CFaultyServerTable(options).Run(faults);
    std::printf("| reply to the middle of 3 pieces of %" PRIu32
                " KiB | attempts in %.0f s | 2nd attempt after (s) | most bytes sent in one "
                "attempt | bytes from bad replies on disk | that piece written | pause to exit "
                "(s) | peak RSS (MiB) | exit | verdict |\n",
                options.pieceBytes / 1024, options.limitSeconds);
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FaultyServerRow& row = rows[i];
        const bool honest = i == 0;
        // Row 0 is the baseline and has no mode, so row i belongs to entry i - 1: row 1 is judged
        // by entry 0.
        std::string verdict =
            Verdict(row, honest ? nullptr : &ReplyFaultRows()[i - 1], options.limitSeconds);
        // The pause time is cut to four characters, so 0.523000 prints as 0.52 and 12.345000 as
        // 12.3. The temporary string behind c_str() lives until printf has returned.
        std::printf("| %s | %d | %.2f | %" PRIu64 " | %" PRIu64 " | %s | %s | %.1f | %d | %s |\n",
                    honest ? "honest (baseline)" : ReplyFaultName(row.fault), row.attempts,
                    row.secondAttemptAfter, row.maxBytesPerAttempt, row.badBytesOnDisk,
                    honest ? "-" : (row.faultyPieceWritten ? "YES" : "no"),
                    honest ? "-" : std::to_string(row.pauseToExit).substr(0, 4).c_str(),
                    static_cast<double>(row.peakRssKiB) / 1024.0, row.exitCode, verdict.c_str());
        failures += verdict == "ok" ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> values;
    // argc is tested first, so argv[1] exists when it is read as the command below.
    if (argc < 2 || !ParseOptions(argc, argv, values)) {
        std::fprintf(stderr,
                     "usage: %s kill-sweep [--piece-kib N] [--scale N] [--kills N] [--seeds A,B]\n"
                     "       %s faulty-server [--piece-kib N] [--limit SECONDS]\n",
                     argv[0], argv[0]);
        // Keeps a wrong command line apart from 1, which the commands return when a figure is not
        // as promised.
        return 64;
    }
    const std::string command = argv[1];
    if (command == "kill-sweep") {
        return KillSweep(values);
    }
    if (command == "faulty-server") {
        return FaultyServer(values);
    }
    std::fprintf(stderr, "%s: unknown command '%s'\n", argv[0], command.c_str());
    return 64;
}
