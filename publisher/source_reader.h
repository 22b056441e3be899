#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "mapped_read.h"

// Reads one client file at a time for hashing: front to back, or at offsets
// from several threads at once. Tests derive from it to make faults that real
// files cannot.
class CSourceReader {
public:
    CSourceReader() = default;
    virtual ~CSourceReader();
    CSourceReader(const CSourceReader&) = delete;
    CSourceReader& operator=(const CSourceReader&) = delete;

    // Opens a regular file (never through a symbolic link); false with the
    // reason in error.
    virtual bool Open(const std::filesystem::path& path, std::string& error);
    // Reads exactly size bytes from where the last read ended; false with the
    // reason when fewer arrive.
    virtual bool Read(void* data, size_t size, std::string& error);
    // Reads exactly size bytes at offset, without moving where Read goes on;
    // safe on several threads at once. False with the reason when fewer arrive.
    virtual bool ReadAt(uint64_t offset, void* data, size_t size, std::string& error);
    // Feeds the size bytes at offset to md5 from where the system holds them
    // (a read-only mapping), with no copy; safe on several threads at once,
    // and counted as a ReadAt. Unavailable when the file cannot be read so
    // (md5 is then spent: read with ReadAt); Short when it has become shorter.
    virtual MappedHash HashAt(uint64_t offset, size_t size, CMd5Stream& md5);
    // Whether the file ends where the reads have reached (the furthest of Read
    // and ReadAt); false with the reason when there is more (it grew) or the
    // test fails.
    virtual bool AtEnd(std::string& error);
    virtual void Close();

private:
    // At most size bytes at offset: how many (0 at the end), or -1 with the
    // reason in error. The one call each platform's file gives.
    long long ReadSomeAt(uint64_t offset, void* data, size_t size, std::string& error);
    // Moves reached up to end.
    void Reached(uint64_t end);
    bool ReadFully(uint64_t offset, void* data, size_t size, std::string& error);

    int fd = -1;
    uint64_t position = 0;
    std::atomic<uint64_t> reached{0};
};
