#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Reads one client file at a time, front to back, for hashing. Tests derive
// from it to make faults that real files cannot.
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
    // Whether the file ends where the reads have reached; false with the reason
    // when there is more (it grew) or the test fails.
    virtual bool AtEnd(std::string& error);
    virtual void Close();

private:
    int fd = -1;
};
