#pragma once

#include "file_error_layer.h"
#include "job_clock.h"
#include "job_failure.h"
#include "job_options.h"
#include "job_types.h"
#include "job_wake.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CFileLayer;
class CHttpShare;

// Opaque handle of the owner's main window; only handed on to folder creation.
using WindowHandle = void*;

// The download job: list, check and download phases run on one worker thread.
// Fields are public because the engine's phase functions work on them directly;
// the owner uses only Start, Resume, Pause, Shutdown, GetProgress and
// GetFailure. Every change of phase goes through EnterPhase (phase_machine.h).
class CFilesDownload {
public:
    explicit CFilesDownload(JobOptions options = {});
    virtual ~CFilesDownload();
    CFilesDownload(const CFilesDownload&) = delete;
    CFilesDownload& operator=(const CFilesDownload&) = delete;

    void Start(const std::u16string& folder, WindowHandle ownerWindow);
    void Resume();
    void Pause();
    void Shutdown();
    // Shutdown, then Start on folder: a job begun afresh, as if new.
    void Restart(const std::u16string& folder, WindowHandle ownerWindow);
    ProgressSnapshot GetProgress();
    // The cause of the last failure: of the failure phase the job is in, or of
    // the attempts of phase 1 that keep failing. Cleared by Resume and by a
    // step that succeeds.
    JobFailure GetFailure();
    // Notes a failure under the lock; a failure that follows another keeps
    // the tick at which the failing began.
    void NoteFailure(const JobFailure& cause);
    void ClearFailure();
    // The check alone, on the calling thread, for a job that was never
    // started: checks folder against the files and baseUrl already set and
    // leaves downloads as a download would find it, phase 3 when every file
    // was checked, 6 when one could not be opened.
    void CheckOnly(const std::u16string& folder);

    std::mutex lock;
    std::u16string folder;
    std::u16string manifestUrl;
    // The publisher's key as Start took it from the options; empty: manifests
    // are unsigned.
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
    JobFailure failure;
    std::atomic<bool> running{false};
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> workerAlive{false};
    // Resume, Pause and Shutdown end the worker's idle wait, and a retry's
    // wait in the download, with it.
    CJobWake wake;
    WindowHandle ownerWindow = nullptr;

    const JobOptions options;
    CJobClock& clock;
    // The options' file layer (or the real one), noting the errno of each
    // failed call for the failure's cause.
    CFileErrorLayer fileErrors;
    CFileLayer& fileLayer;
    // Keep-alive connections shared by the job's HTTP sessions.
    std::unique_ptr<CHttpShare> httpShare;
    // Number of files CheckFiles has checked, or stopped in, since the job started.
    std::atomic<uint32_t> checkedFiles{0};
    // Whether construction bound MD5, so destruction releases exactly that.
    bool md5Bound = false;
};

void WorkerLoop(CFilesDownload& job);
