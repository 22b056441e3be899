#pragma once

#include "platform_files.h"

#include <cstdint>
#include <cstdio>
#include <deque>

// Keeps the written pages the system holds for the download bounded: each
// range written is handed to the disk at once, and the writer waits for the
// range it wrote lag bytes before, so that it never meets the system's
// dirty-page limit and stalls there for seconds. Every byte is still written
// once.
class CWriteBehind {
public:
    static constexpr uint64_t kDefaultLag = uint64_t{64} << 20;

    explicit CWriteBehind(CFileLayer& files, uint64_t lag = kDefaultLag);

    // length bytes at offset were written to path through file, which is open.
    void Written(const LocalFile& path, std::FILE* file, uint64_t offset, uint64_t length);

private:
    struct CRange {
        LocalFile path;
        uint64_t offset;
        uint64_t length;
    };

    void Await(const CRange& range, const LocalFile& path, std::FILE* file);

    CFileLayer& files;
    uint64_t lag;
    std::deque<CRange> started; // oldest first
    uint64_t startedBytes = 0;
};
