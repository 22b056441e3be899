#include "files_download.h"

#include "check_files.h"
#include "http_session.h"
#include "load_list.h"
#include "md5.h"
#include "phase_machine.h"
#include "piece_download.h"
#include "platform_files.h"
#include "text.h"

#include <exception>
#include <thread>

CFilesDownload::CFilesDownload(JobOptions jobOptions)
    : options(std::move(jobOptions)), clock(options.clock ? *options.clock : SystemClock()),
      fileLayer(options.fileLayer ? *options.fileLayer : RealFileLayer()),
      httpShare(std::make_unique<CHttpShare>()) {
    md5Bound = LoadMd5() == 0;
}

CFilesDownload::~CFilesDownload() {
    // A worker left running would use the job after it is gone.
    if (workerAlive.load()) {
        Shutdown();
    }
    if (md5Bound) {
        ReleaseMd5();
    }
}

void CFilesDownload::Start(const std::u16string& startFolder, WindowHandle owner) {
    if (workerAlive.load()) {
        return;
    }
    ownerWindow = owner;
    EnterPhase(*this, JobPhase::Idle, PhaseCause::Start);
    {
        std::lock_guard<std::mutex> guard(lock);
        bytesPerSecond = 0;
        totalBytes = 0;
        confirmedBytes = 0;
        inFlightBytes = 0;
        windowStartTick = 0;
        windowBytes = 0;
    }
    checkedFiles = 0;
    running = false;
    workerAlive = true;
    // The texts and the thread need memory; without it the job cannot start,
    // and the owner learns that from the phase like any other failure.
    try {
        folder = startFolder;
        manifestUrl = Utf8ToUtf16(options.manifestUrl);
        manifestKey = options.manifestKey;
        std::thread(WorkerLoop, std::ref(*this)).detach();
    } catch (const std::exception&) {
        workerAlive = false;
        EnterPhase(*this, JobPhase::ThreadFailed, PhaseCause::Start);
    }
}

void CFilesDownload::Resume() {
    EnterResumePhase(*this);
    running = true;
}

void CFilesDownload::Pause() {
    running = false;
}

void CFilesDownload::Shutdown() {
    const bool alive = workerAlive.load();
    quitRequested = true;
    running = false;
    if (alive) {
        while (workerAlive.load()) {
            clock.Sleep(100);
        }
    }
}

ProgressSnapshot CFilesDownload::GetProgress() {
    std::lock_guard<std::mutex> guard(lock);
    ProgressSnapshot snapshot;
    snapshot.phase = phase;
    if (phase != JobPhase::Idle && phase != JobPhase::LoadingList) {
        snapshot.doneBytes = confirmedBytes + inFlightBytes;
        snapshot.totalBytes = totalBytes;
    }
    snapshot.bytesPerSecond = bytesPerSecond;
    return snapshot;
}

namespace {

// The phase each step's outcome leads to; the step's own phase when the
// outcome changes nothing and the step runs again.
uint32_t AfterList(ListResult result) {
    switch (result) {
    case ListAccepted:
        return JobPhase::Checking;
    case ListRejected:
        return JobPhase::ListFailed;
    case ListRetry:
        break;
    }
    return JobPhase::LoadingList;
}

uint32_t AfterCheck(CheckResult result) {
    switch (result) {
    case CheckComplete:
        return JobPhase::Downloading;
    case CheckUnreadable:
        return JobPhase::CheckFailed;
    case CheckCancelled:
        break;
    }
    return JobPhase::Checking;
}

uint32_t AfterDownload(DownloadResult result) {
    switch (result) {
    case DownloadComplete:
        return JobPhase::Complete;
    case DownloadPrepareFailed:
        return JobPhase::PrepareFailed;
    case DownloadWriteFailed:
        return JobPhase::WriteFailed;
    case DownloadStopped:
        break;
    }
    return JobPhase::Downloading;
}

// The check step and the phase it leads to. A step that runs out of memory
// for its texts and lists ends in the check's failure phase, which Resume
// retries, instead of ending the process.
uint32_t RunCheck(CFilesDownload& job) {
    try {
        return AfterCheck(CheckFiles(job));
    } catch (const std::exception&) {
        return JobPhase::CheckFailed;
    }
}

// Runs the step of phase and enters the phase its outcome leads to. Running
// out of memory ends the step in its failure phase, as for the check.
void RunStep(CFilesDownload& job, uint32_t phase) {
    uint32_t next = phase;
    switch (phase) {
    case JobPhase::Idle:
    case JobPhase::LoadingList:
        if (!EnterPhase(job, JobPhase::LoadingList)) {
            job.clock.Sleep(1000);
            return;
        }
        try {
            next = AfterList(LoadList(job));
        } catch (const std::exception&) {
            next = JobPhase::ListFailed;
        }
        phase = JobPhase::LoadingList;
        break;
    case JobPhase::Checking:
        next = RunCheck(job);
        break;
    case JobPhase::Downloading:
        try {
            next = AfterDownload(DownloadPieces(job));
        } catch (const std::exception&) {
            next = JobPhase::WriteFailed;
        }
        break;
    default:
        job.clock.Sleep(1000);
        return;
    }
    if (next != phase) {
        EnterPhase(job, next);
    }
}

} // namespace

void CFilesDownload::CheckOnly(const std::u16string& checkedFolder) {
    folder = checkedFolder;
    uint64_t total = 0;
    for (const FileRecord& file : files) {
        total += file.size;
    }
    if (!EnterPhase(*this, JobPhase::Checking, PhaseCause::CheckOnly)) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        totalBytes = total;
    }
    running = true;
    const uint32_t next = RunCheck(*this);
    running = false;
    if (next != JobPhase::Checking) {
        EnterPhase(*this, next);
    }
}

void WorkerLoop(CFilesDownload& job) {
    while (!job.quitRequested.load()) {
        while (job.running.load()) {
            uint32_t phase;
            {
                // Resume may write the phase while a step is still finishing.
                std::lock_guard<std::mutex> guard(job.lock);
                phase = job.phase;
            }
            RunStep(job, phase);
        }
        {
            std::lock_guard<std::mutex> guard(job.lock);
            job.inFlightBytes = 0;
            job.windowBytes = 0;
            job.bytesPerSecond = 0;
        }
        job.clock.Sleep(1000);
    }
    // Last act: the owner may destroy the job as soon as it sees this.
    job.workerAlive = false;
}
