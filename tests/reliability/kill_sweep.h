#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct KillSweepOptions {
    std::string runJob;           // the run_job program
    std::filesystem::path folder; // an empty scratch folder
    uint32_t pieceBytes = 16 * 1024;
    int scale = 1; // the client's piece counts are multiplied by this
    int kills = 40;
    uint32_t seed = 1;
    // Bound on the pieces a restart may fetch again: the pieces a killed run
    // can have had in hand (PiecesInHand()).
    int piecesInHand = 4;
};

// The pieces a job may have on their way at once: the connections setting
// (KORVATH_CONNECTIONS) as run_job reads it.
int PiecesInHand();

// Where a kill is aimed: while the check reads the local files (after a
// seeded number of bytes), while a piece's body is on its way (after a
// seeded number of body bytes), or just after a piece's body was sent whole
// (a seeded delay after the first or second body of the run).
enum class KillMoment { Check, Transfer, AfterPiece, None };

struct KillSweepRun {
    KillMoment moment = KillMoment::None;
    bool killed = false;
    bool inDownload = false; // a piece had been asked for before the kill
    int exitCode = -1;
    int tornPieces = 0;
    uint64_t foreignBytes = 0;
    int refetchedPieces = 0;
    uint64_t refetchedBytes = 0;
    int intactFetched = 0; // pieces intact when the run started that it asked for
    uint64_t pieceBytesSent = 0;
};

struct KillSweepFigures {
    uint64_t clientBytes = 0;
    int pieces = 0;
    int piecesToFetch = 0; // not intact before the first run
    int aimed = 0;
    int killed = 0;
    int killedInCheck = 0;
    int killedInDownload = 0;
    bool complete = false;
    int corruptFiles = 0;
    // After a kill: pieces that are neither the bytes the killed run found
    // nor their verified bytes, and bytes that are neither at their place.
    int tornPieces = 0;
    uint64_t foreignBytes = 0;
    int intactFetched = 0;
    int failedRuns = 0; // ended in a failure phase or in no known way
    std::vector<KillSweepRun> runs;
    // Per restart (every run after the first).
    std::vector<uint64_t> refetchedBytes;
    std::vector<int> refetchedPieces;
    uint64_t pieceBytesSent = 0;
    double seconds = 0;
    std::vector<std::string> torn; // what each torn piece holds
    // Everything that breaks a promise: foreign bytes, a corrupt file, an
    // intact piece fetched, more pieces fetched again than were in hand, a
    // run that failed or hung, no Complete at the end.
    std::vector<std::string> problems;

    uint64_t MaxRefetchedBytes() const;
    uint64_t MedianRefetchedBytes() const;
    int MaxRefetchedPieces() const;
};

// run_job against a client server, SIGKILLed at seeded moments of the check
// and the download, restarted after each kill, and then restarted until it
// reports Complete. After every kill each piece on disk is compared with the
// bytes it had when the killed run started and with its verified bytes;
// afterwards every file with the client.
class CKillSweep {
public:
    explicit CKillSweep(KillSweepOptions options);
    KillSweepFigures Run();

private:
    KillSweepOptions options;
};

const char* KillMomentName(KillMoment moment);
