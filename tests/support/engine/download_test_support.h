#pragma once

#include "fake_clock.h"
#include "file_bytes.h"
#include "files_download.h"
#include "platform_files.h"
#include "range_handler.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The fake clock, also keeping every sleep in order and calling onSleep
// (on the sleeping thread) before it returns.
class CRecordingClock : public CFakeClock {
public:
    void Sleep(uint32_t milliseconds) override;
    std::vector<uint32_t> Sleeps() const;
    // Whether a sleep of milliseconds began after the first mark sleeps.
    bool SleptSince(size_t mark, uint32_t milliseconds) const;

    std::function<void(uint32_t milliseconds)> onSleep;

private:
    mutable std::mutex recordLock;
    std::vector<uint32_t> sleeps;
};

// The real file layer with counters and injectable faults. Hooks run on the
// worker thread; set them before the job starts.
class CRecordingFileLayer : public CFileLayer {
public:
    bool Exists(const LocalFile& path) override;
    std::FILE* Open(const LocalFile& path, const char* mode) override;
    size_t Read(std::FILE* file, void* data, size_t size) override;
    size_t ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) override;
    // Counted as a read; with a read hook set, the bytes are read with
    // ReadAt instead, so that every hook sees them.
    MappedHash HashAt(std::FILE* file, uint64_t offset, size_t size, CMd5Stream& md5) override;
    size_t Write(std::FILE* file, const void* data, size_t size) override;
    bool Close(std::FILE* file) override;
    AllocateResult Allocate(std::FILE* file, uint64_t length) override;
    bool Truncate(const LocalFile& path, uint64_t length) override;
    void CreateDirectories(const LocalFile& path) override;
    bool FreeSpace(const std::string& folder, uint64_t& bytes) override;

    int Opens(const std::string& mode) const;

    // Return true to make this open fail.
    std::function<bool(const std::string& mode)> failOpen;
    // Return true to make this write store nothing; appending tells an "ab"
    // stream from an "r+b" one.
    std::function<bool(bool appending, size_t size)> failWrite;
    // An answer to give instead of allocating (nullopt: allocate).
    std::function<std::optional<AllocateResult>()> failAllocate;
    std::function<bool()> failTruncate;
    // The free space to tell of folder instead of the file system's (nullopt:
    // the file system's).
    std::function<std::optional<uint64_t>(const std::string& folder)> freeSpace;
    // Called as each listed file is prepared, before anything is changed.
    std::function<void()> onPrepare;
    // Called before each read (Read or ReadAt, on whichever thread reads)
    // with the number of reads so far, this one included.
    std::function<void(int reads)> onRead;
    // Called before each positional read with the file's name beneath the
    // save folder and the range.
    std::function<void(const std::string& name, uint64_t offset, size_t size)> onReadAt;
    // Called before each existence test with the name beneath the save folder.
    std::function<void(const std::string& name)> onExists;
    // Return true to make this positional read deliver nothing.
    std::function<bool(const std::string& name, uint64_t offset)> failReadAt;

    std::atomic<int> truncates{0};
    std::atomic<int> allocations{0};
    std::atomic<int> reads{0};
    std::atomic<uint64_t> pieceBytesWritten{0};
    // Zero bytes stored through "ab" streams, and the size of each write.
    std::atomic<uint64_t> appendBytesWritten{0};
    std::vector<size_t> AppendWrites() const;

private:
    mutable std::mutex recordLock;
    std::map<std::string, int> opens;
    std::map<std::FILE*, bool> appending;
    std::map<std::FILE*, std::string> names;
    std::vector<size_t> appendWrites;
};

// Options of a test job: its manifest URL and clock, and a trace hook that
// fails the test at any change of phase the job refuses.
JobOptions TestJobOptions(CJobClock& clock, const std::string& manifestUrl = {});

// Waits (real time) until the job's phase is one of phases; returns the last
// snapshot seen.
ProgressSnapshot WaitForPhase(CFilesDownload& job, std::initializer_list<uint32_t> phases,
                              std::chrono::milliseconds limit = std::chrono::seconds(30));

// Starts the job on folder, resumes it and waits (real time) until it has
// ended: Complete or a failure phase. Returns the last snapshot seen.
ProgressSnapshot RunUntilEnd(CFilesDownload& job, const std::filesystem::path& folder);

// Local file of a manifest name under folder (backslashes to '/').
std::filesystem::path ClientPath(const std::filesystem::path& folder, const std::string& name);

// A symbolic link at link with target's text. planted: owned by "nobody", as
// if another user had put it there; false when that cannot be done (it takes
// root). Otherwise the link is the running user's own.
bool MakeLink(const std::filesystem::path& link, const std::string& target, bool planted);

// Deterministic pseudo-random bytes.
std::string PatternBytes(size_t size, uint32_t seed);

// Caps this process's address space at what it uses now plus headroom bytes,
// so that a larger allocation fails (for a child process of a death test).
// The cap does not work under a sanitizer, where KORVATH_SANITIZED is set.
void CapAddressSpace(size_t headroom);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVATH_SANITIZED 1
#endif
