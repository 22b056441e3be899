#pragma once

#include "job_phase_change.h"

#include <cstdint>
#include <functional>
#include <string>

class CFileLayer;
class CJobClock;

// Piece transfers on their way at once, when fixed.
constexpr unsigned kMinConnections = 1;
constexpr unsigned kMaxConnections = 64;
// 0: the download chooses, up to kMostAdaptiveConnections connections.
constexpr unsigned kDefaultConnections = 0;
constexpr unsigned kMostAdaptiveConnections = 16;
// The most bytes of pieces the download keeps in memory.
constexpr uint64_t kDefaultMemoryBudget = 64ull << 20;

// Certificate authorities for HTTPS; both empty: libcurl's built-in bundle.
struct TlsTrust {
    std::string caFile;   // a PEM bundle (CURLOPT_CAINFO)
    std::string caFolder; // a hashed certificate folder (CURLOPT_CAPATH)
};

// Everything a job takes from outside, fixed when it is made. The engine reads
// no environment; the program that makes the job fills this in.
struct JobOptions {
    // UTF-8; Start takes it as the job's manifest URL.
    std::string manifestUrl;
    // The publisher's public key (PEM text or the path of a PEM file); empty:
    // manifests are unsigned.
    std::string manifestKey;
    // kMinConnections to kMaxConnections fixes the transfers on their way at
    // once; anything else lets the download move it with the line.
    unsigned connections = kDefaultConnections;
    // Bytes (0 counts as 1: one piece at a time).
    uint64_t memoryBudget = kDefaultMemoryBudget;
    // The most bytes one request asks for (adjacent pieces of a file share a
    // range up to it; a larger piece is still asked for whole); 0: the memory
    // budget.
    uint64_t longestRange = 0;
    // Threads that compute the check's digests: 0 one per core (at most 8),
    // 1 none, the worker hashing each piece itself.
    unsigned checkThreads = 0;
    // nullptr: the real file layer, the system clock.
    CFileLayer* fileLayer = nullptr;
    CJobClock* clock = nullptr;
    TlsTrust trust;
    // Called with every change of phase the job makes or refuses, on the
    // thread that asks for it, after the lock is left.
    std::function<void(const PhaseChange&)> trace;
    // Called on the worker thread with the transfers the download keeps on
    // their way (W) when a download step begins and whenever W moves.
    std::function<void(unsigned window)> windowTrace;
};
