#pragma once

#include "client_scan.h"
#include "job_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSourceReader;

// Cuts the client's files into pieces and computes each piece's MD5 on a
// pool of threads, each reading its own pieces at their offsets, with a
// bounded number of pieces in memory at a time. With one core there is no
// pool: the caller reads and hashes.
class CPieceHasher {
public:
    // Bytes of pieces held at once, at most (but always two pieces).
    static constexpr uint64_t kMaxHeldBytes = 256ull * 1024 * 1024;

    // threads 0: one per usable core (the pool's own limit applies).
    CPieceHasher(CSourceReader& reader, uint32_t pieceSize, unsigned threads = 0);

    // Called on the calling thread with the bytes hashed so far.
    std::function<void(uint64_t doneBytes)> onProgress;

    // The manifest records of files, in their order, with every piece but no
    // digest yet.
    std::vector<FileRecord> Plan(const std::vector<ClientFile>& files) const;

    // Fills in the digests of records, as Plan made them for files; false
    // with the file and the reason in error (records are then incomplete).
    bool Hash(const std::vector<ClientFile>& files, std::vector<FileRecord>& records,
              std::string& error);

private:
    // One core: the reader hashes each block as it reads it, as md5sum does.
    bool HashHere(const std::vector<ClientFile>& files, std::vector<FileRecord>& records,
                  std::string& error);
    // More: whole pieces go to a pool of threads, which read them.
    bool HashInPool(const std::vector<ClientFile>& files, std::vector<FileRecord>& records,
                    std::string& error);

    CSourceReader& reader;
    uint32_t pieceSize;
    unsigned threads;
};
