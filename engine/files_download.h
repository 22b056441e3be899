#pragma once

#include "job_clock.h"
#include "job_types.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CHttpShare;

// Opaque handle of the owner's main window; only handed on to folder creation.
using WindowHandle = void*;

// The download job: list, check and download phases run on one worker thread.
// Fields are public because the engine's phase functions work on them directly;
// the owner uses only Start, Resume, Pause, Shutdown and GetProgress.
class CFilesDownload {
public:
    explicit CFilesDownload(CJobClock* clock = nullptr);
    virtual ~CFilesDownload();
    CFilesDownload(const CFilesDownload&) = delete;
    CFilesDownload& operator=(const CFilesDownload&) = delete;

    void Start(const std::u16string& folder, WindowHandle ownerWindow);
    void Resume();
    void Pause();
    void Shutdown();
    ProgressSnapshot GetProgress();

    std::mutex lock;
    std::u16string folder;
    std::u16string manifestUrl;
    // The publisher's key setting as Start found it; empty: manifests are unsigned.
    std::string manifestKey;
    std::u16string baseUrl;
    uint64_t confirmedBytes = 0;
    uint64_t inFlightBytes = 0;
    uint64_t totalBytes = 0;
    uint32_t phase = JobPhase::Idle;
    uint32_t resumePhase = JobPhase::Idle;
    uint32_t bytesPerSecond = 0;
    uint32_t windowStartTick = 0;
    uint32_t windowBytes = 0;
    std::vector<FileRecord> files;
    std::deque<DownloadEntry> downloads;
    std::atomic<bool> running{false};
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> workerAlive{false};
    WindowHandle ownerWindow = nullptr;

    CJobClock& clock;
    // Keep-alive connections shared by the job's HTTP sessions.
    std::unique_ptr<CHttpShare> httpShare;
    // Threads that compute the check's digests: 0 one per core (at most 8),
    // 1 none, the worker hashing each piece itself.
    unsigned checkThreads = 0;
    // Number of files CheckFiles has checked, or stopped in, since the job started.
    std::atomic<uint32_t> checkedFiles{0};
    // Whether construction bound MD5, so destruction releases exactly that.
    bool md5Bound = false;
};

void WorkerLoop(CFilesDownload& job);
void LoadList(CFilesDownload& job);
void CheckFiles(CFilesDownload& job);
