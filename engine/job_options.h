#pragma once

#include "job_phase_change.h"

#include <functional>
#include <string>

class CFileLayer;
class CJobClock;

// Piece transfers on their way at once.
constexpr unsigned kMinConnections = 1;
constexpr unsigned kMaxConnections = 64;
constexpr unsigned kDefaultConnections = 4;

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
    // kMinConnections to kMaxConnections; anything else counts as the default.
    unsigned connections = kDefaultConnections;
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
};
