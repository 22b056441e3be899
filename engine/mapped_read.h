#pragma once

#include <cstddef>
#include <cstdint>

class CMd5Stream;

// How HashMapped went.
enum class MappedHash {
    // Every byte was fed.
    Done,
    // The file ended before the last byte (it may have been cut meanwhile).
    Short,
    // The file cannot be read through a mapping here: read it instead.
    Unavailable,
};

// Feeds the size bytes at offset of the open file descriptor fd to md5
// straight from the system's file cache, through read-only mappings of a few
// MiB at a time, with no copy. md5 is spent unless Done: Reset it before
// feeding it again.
MappedHash HashMapped(int fd, uint64_t offset, uint64_t size, CMd5Stream& md5);
