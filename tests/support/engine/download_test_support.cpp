/*
 * Wraps a fake clock and the real file layer so that a test can watch a download and make chosen
 * steps of it fail. An override records the call, asks the test's hook, if one is set, and then
 * passes on to its base class unless the hook has answered instead. The records kept in containers
 * are guarded by recordLock, which is released before a hook runs, so a hook may call the reading
 * methods. The free functions at the end start a job, wait for a phase, and make its paths, bytes
 * and options.
 */
#include "download_test_support.h"

#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

void CRecordingClock::Sleep(uint32_t milliseconds) {
    {
        std::lock_guard guard(recordLock);
        sleeps.push_back(milliseconds);
    }
    if (onSleep) {
        onSleep(milliseconds);
    }
    CFakeClock::Sleep(milliseconds);
}

std::vector<uint32_t> CRecordingClock::Sleeps() const {
    std::lock_guard guard(recordLock);
    return sleeps;
}

// Here mark is an index into the recorded sleeps, such as the size of Sleeps() taken earlier. Only
// an exact duration matches, and a mark at or past the end gives false.
bool CRecordingClock::SleptSince(size_t mark, uint32_t milliseconds) const {
    std::lock_guard guard(recordLock);
    for (size_t i = mark; i < sleeps.size(); ++i) {
        if (sleeps[i] == milliseconds) {
            return true;
        }
    }
    return false;
}

bool CRecordingFileLayer::Exists(const LocalFile& path) {
    if (onExists) {
        onExists(path.name);
    }
    return CFileLayer::Exists(path);
}

std::FILE* CRecordingFileLayer::Open(const LocalFile& path, const char* mode) {
    {
        std::lock_guard guard(recordLock);
        // Counted before failOpen is asked, so refused opens count too.
        ++opens[mode];
    }
    if (failOpen && failOpen(mode)) {
        return nullptr;
    }
    std::FILE* file = CFileLayer::Open(path, mode);
    if (file) {
        std::lock_guard guard(recordLock);
        // Write uses this flag to tell appended bytes from piece bytes: "ab" gives true, "r+b"
        // false.
        appending[file] = mode[0] == 'a';
        names[file] = path.name;
    }
    return file;
}

size_t CRecordingFileLayer::Read(std::FILE* file, void* data, size_t size) {
    const int count = ++reads;
    if (onRead) {
        onRead(count);
    }
    return CFileLayer::Read(file, data, size);
}

size_t CRecordingFileLayer::ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) {
    const int count = ++reads;
    if (onRead) {
        onRead(count);
    }
    std::string name;
    if (onReadAt || failReadAt) {
        std::lock_guard guard(recordLock);
        name = names[file];
    }
    if (onReadAt) {
        onReadAt(name, offset, size);
    }
    if (failReadAt && failReadAt(name, offset)) {
        return 0;
    }
    return CFileLayer::ReadAt(file, offset, data, size);
}

// Hashing here passes no point where the read hooks could run, so it reports Unavailable while one
// of them is set, and such a call is not counted in reads.
MappedHash CRecordingFileLayer::HashAt(std::FILE* file, uint64_t offset, size_t size,
                                       CMd5Stream& md5) {
    if (onRead || onReadAt || failReadAt) {
        return MappedHash::Unavailable;
    }
    ++reads;
    return CFileLayer::HashAt(file, offset, size, md5);
}

size_t CRecordingFileLayer::Write(std::FILE* file, const void* data, size_t size) {
    bool append = false;
    {
        std::lock_guard guard(recordLock);
        append = appending[file];
    }
    if (failWrite && failWrite(append, size)) {
        return 0;
    }
    const size_t written = CFileLayer::Write(file, data, size);
    if (!append) {
        pieceBytesWritten += written;
    } else {
        appendBytesWritten += written;
        std::lock_guard guard(recordLock);
        // Keeps the size asked for, while the byte counters add what was written: a 4096-byte
        // append that stores 1000 adds 4096 here and 1000 there.
        appendWrites.push_back(size);
    }
    return written;
}

std::vector<size_t> CRecordingFileLayer::AppendWrites() const {
    std::lock_guard guard(recordLock);
    return appendWrites;
}

AllocateResult CRecordingFileLayer::Allocate(std::FILE* file, uint64_t length) {
    ++allocations;
    if (failAllocate) {
        // An empty answer from the hook lets the real allocation go ahead.
        if (const std::optional<AllocateResult> answer = failAllocate()) {
            return *answer;
        }
    }
    return CFileLayer::Allocate(file, length);
}

bool CRecordingFileLayer::Close(std::FILE* file) {
    {
        std::lock_guard guard(recordLock);
        // Forgotten before the real close, because once closed the same pointer may be handed to
        // another Open, whose fresh entries a later erase would remove.
        appending.erase(file);
        names.erase(file);
    }
    return CFileLayer::Close(file);
}

bool CRecordingFileLayer::Truncate(const LocalFile& path, uint64_t length) {
    ++truncates;
    if (failTruncate && failTruncate()) {
        return false;
    }
    return CFileLayer::Truncate(path, length);
}

void CRecordingFileLayer::CreateDirectories(const LocalFile& path) {
    if (onPrepare) {
        onPrepare();
    }
    CFileLayer::CreateDirectories(path);
}

bool CRecordingFileLayer::FreeSpace(const std::string& folder, uint64_t& bytes) {
    if (freeSpace) {
        if (const std::optional<uint64_t> told = freeSpace(folder)) {
            bytes = *told;
            return true;
        }
    }
    return CFileLayer::FreeSpace(folder, bytes);
}

int CRecordingFileLayer::Opens(const std::string& mode) const {
    std::lock_guard guard(recordLock);
    auto it = opens.find(mode);
    return it == opens.end() ? 0 : it->second;
}

// After a timeout the snapshot returned is the last one seen, so callers must check its phase. A
// phase that comes and goes between two polls can be missed.
ProgressSnapshot WaitForPhase(CFilesDownload& job, std::initializer_list<uint32_t> phases,
                              std::chrono::milliseconds limit) {
    ProgressSnapshot last;
    WaitFor(
        [&] {
            last = job.GetProgress();
            for (uint32_t phase : phases) {
                if (last.phase == phase) {
                    return true;
                }
            }
            return false;
        },
        limit);
    return last;
}

ProgressSnapshot RunUntilEnd(CFilesDownload& job, const std::filesystem::path& folder) {
    job.Start(Utf8ToUtf16(folder.string()), nullptr);
    job.Resume();
    return WaitForPhase(job, {JobPhase::Complete, JobPhase::ListFailed, JobPhase::CheckFailed,
                              JobPhase::PrepareFailed, JobPhase::WriteFailed});
}

std::filesystem::path ClientPath(const std::filesystem::path& folder, const std::string& name) {
    std::string relative = name;
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Joined as text because name brings its own leading separator: "/tmp/x" and "\data\a.bin"
    // give "/tmp/x/data/a.bin", whereas the path operator / would drop the folder before a rooted
    // name.
    return std::filesystem::path(folder.u8string() +
                                 std::u8string(relative.begin(), relative.end()));
}

// The generator's sequence is fixed by the C++ standard, so equal seeds give equal bytes, and a
// shorter result is a prefix of a longer one.
std::string PatternBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

JobOptions TestJobOptions(CJobClock& clock, const std::string& manifestUrl) {
    JobOptions options;
    options.manifestUrl = manifestUrl;
    // Held by address, so the clock must outlive its use through these options.
    options.clock = &clock;
    options.trace = [](const PhaseChange& change) {
        if (!change.allowed) {
            ADD_FAILURE() << "refused change of phase " << change.from << " -> " << change.to;
        }
    };
    return options;
}
