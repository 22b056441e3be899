#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Phase codes of a download job. Stored as a plain 32-bit value: any code
// outside 0-9 is handled like the end and failure phases.
namespace JobPhase {
enum Value : uint32_t {
    Idle = 0,
    LoadingList = 1,
    Checking = 2,
    Downloading = 3,
    Complete = 4,
    ListFailed = 5,
    CheckFailed = 6,
    PrepareFailed = 7,
    WriteFailed = 8,
    ThreadFailed = 9,
};
}

struct ProgressSnapshot {
    uint32_t phase = JobPhase::Idle;
    uint64_t doneBytes = 0;
    uint64_t totalBytes = 0;
    uint32_t bytesPerSecond = 0;
};

struct PieceRecord {
    uint32_t first = 0;
    uint32_t last = 0; // inclusive; first - 1 (mod 2^32) for an empty piece
    std::u16string digest;
};

struct FileRecord {
    std::u16string name; // begins with one backslash or slash
    std::vector<PieceRecord> pieces;
    uint32_t size = 0;
};

// One file that needs work; pieces are consumed from the front.
struct DownloadEntry {
    uint32_t targetSize = 0;
    // 64-bit: a local file of 4 GiB or more must still read as longer than
    // any target, so that it is cut.
    uint64_t localSize = 0;
    std::u16string name;
    std::deque<PieceRecord> pieces;
};

enum FetchResult : int {
    FetchComplete = 0,
    FetchCancelled = 1,
    FetchFailed = 2,
};

// How the server answered a fetch: curl's result (a CURLcode, 0 when the
// transfer completed) and the last response's HTTP status (0: none came).
struct FetchOutcome {
    int curlCode = 0;
    long httpStatus = 0;
};

enum CheckResult : int {
    CheckComplete = 0,
    CheckCancelled = 1,
    CheckUnreadable = 2,
};

// How the list step ended.
enum ListResult : int {
    ListAccepted = 0,
    // No session, the fetch failed or was cancelled: the step runs again.
    ListRetry = 1,
    ListRejected = 2,
};

// How the download step ended.
enum DownloadResult : int {
    DownloadComplete = 0,
    DownloadStopped = 1, // running dropped
    DownloadPrepareFailed = 2,
    DownloadWriteFailed = 3,
};

// Length of a piece in bytes (unsigned 32-bit arithmetic, 0 for an empty piece).
inline uint32_t PieceLength(const PieceRecord& piece) {
    return piece.last - piece.first + 1u;
}
