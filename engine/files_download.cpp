#include "files_download.h"

#include "check_files.h"
#include "http_session.h"
#include "load_list.h"
#include "md5.h"
#include "phase_machine.h"
#include "piece_download.h"
#include "platform_files.h"
#include "space_check.h"
#include "text.h"

#include <exception>
#include <thread>

CFilesDownload::CFilesDownload(JobOptions jobOptions)
    : options(std::move(jobOptions)), clock(options.clock ? *options.clock : SystemClock()),
      fileErrors(options.fileLayer ? *options.fileLayer : RealFileLayer()), fileLayer(fileErrors),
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
        failure = {};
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
    ClearFailure();
    running = true;
    wake.Signal();
}

void CFilesDownload::Pause() {
    running = false;
    wake.Signal(); // a retry's wait ends at once
}

void CFilesDownload::Shutdown() {
    const bool alive = workerAlive.load();
    quitRequested = true;
    running = false;
    wake.Signal();
    if (alive) {
        while (workerAlive.load()) {
            clock.Sleep(100);
        }
    }
}

void CFilesDownload::Restart(const std::u16string& startFolder, WindowHandle owner) {
    Shutdown();
    // Start keeps a request to quit; this job is to run again.
    quitRequested = false;
    Start(startFolder, owner);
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

JobFailure CFilesDownload::GetFailure() {
    std::lock_guard<std::mutex> guard(lock);
    return failure;
}

void CFilesDownload::NoteFailure(const JobFailure& cause) {
    const uint32_t now = clock.TickCount();
    std::lock_guard<std::mutex> guard(lock);
    const uint32_t since = failure.kind == FailureKind::None ? now : failure.failingSince;
    failure = cause;
    failure.failingSince = since;
}

void CFilesDownload::ClearFailure() {
    std::lock_guard<std::mutex> guard(lock);
    failure = {};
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

// A step of the check or the download that ended in next: its failure's
// cause from the errno of the file call that failed, or cleared when it
// succeeded.
void NoteStepEnd(CFilesDownload& job, uint32_t next) {
    switch (next) {
    case JobPhase::CheckFailed:
    case JobPhase::PrepareFailed:
    case JobPhase::WriteFailed: {
        const int error = job.fileErrors.LastError();
        JobFailure cause = FailureOf(FileFailureKind(error));
        cause.systemError = error;
        job.NoteFailure(cause);
        break;
    }
    case JobPhase::Downloading:
    case JobPhase::Complete:
        job.ClearFailure();
        break;
    default:
        break;
    }
}

// The check step and the phase it leads to. A step that runs out of memory
// for its texts and lists ends in the check's failure phase, which Resume
// retries, instead of ending the process.
uint32_t RunCheck(CFilesDownload& job) {
    job.fileErrors.Clear();
    uint32_t next = JobPhase::CheckFailed;
    try {
        next = AfterCheck(CheckFiles(job));
    } catch (const std::exception&) {
        job.NoteFailure(FailureOf(FailureKind::NoMemory));
        return next;
    }
    NoteStepEnd(job, next);
    return next;
}

// Runs the step of phase and enters the phase its outcome leads to. Running
// out of memory ends the step in its failure phase, as for the check.
void RunStep(CFilesDownload& job, uint32_t phase) {
    uint32_t next = phase;
    switch (phase) {
    case JobPhase::Idle:
    case JobPhase::LoadingList:
        if (!EnterPhase(job, JobPhase::LoadingList)) {
            job.clock.Wait(1000, job.wake);
            return;
        }
        try {
            next = AfterList(LoadList(job));
        } catch (const std::exception&) {
            next = JobPhase::ListFailed;
            job.NoteFailure(FailureOf(FailureKind::NoMemory));
        }
        phase = JobPhase::LoadingList;
        break;
    case JobPhase::Checking:
        next = RunCheck(job);
        break;
    case JobPhase::Downloading:
        job.fileErrors.Clear();
        try {
            if (EnoughSpace(job)) {
                next = AfterDownload(DownloadPieces(job));
                NoteStepEnd(job, next);
            } else {
                // Too little room for the files: nothing is prepared or fetched.
                next = JobPhase::PrepareFailed;
            }
        } catch (const std::exception&) {
            next = JobPhase::WriteFailed;
            job.NoteFailure(FailureOf(FailureKind::NoMemory));
        }
        break;
    default:
        job.clock.Wait(1000, job.wake);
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
        job.clock.Wait(1000, job.wake);
    }
    // Last act: the owner may destroy the job as soon as it sees this.
    job.workerAlive = false;
}
