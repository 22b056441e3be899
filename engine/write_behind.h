#pragma once

#include "platform_files.h"

#include <cstdint>
#include <cstdio>
#include <deque>

// Keeps the written pages the system holds for the download bounded, so that
// a long download never runs into the system's dirty-page limit: a range is
// handed to the disk once lag / 2 bytes were written after it, and the writer
// waits for it to be on the disk once lag bytes were. Ranges are not handed
// over at once: submitting them is itself throttled by the block layer and
// would hold the worker on every piece. Every byte is still written once.
class CWriteBehind {
public:
    static constexpr uint64_t kDefaultLag = uint64_t{512} << 20;

    explicit CWriteBehind(CFileLayer& files, uint64_t lag = kDefaultLag);

    // length bytes at offset were written to path through file, which is open.
    void Written(const LocalFile& path, std::FILE* file, uint64_t offset, uint64_t length);

private:
    struct CRange {
        LocalFile path;
        uint64_t offset;
        uint64_t length;
        bool started;
    };

    // Starts the range's writeback or waits for it, through file when the
    // range is in path, else through a stream opened for it.
    void Hand(const CRange& range, bool wait, const LocalFile& path, std::FILE* file);

    CFileLayer& files;
    uint64_t lag;
    std::deque<CRange> ranges; // not yet waited for, oldest first
    uint64_t rangeBytes = 0;
};
