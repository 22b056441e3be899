#include "files_download.h"

#include "check_pipeline.h"
#include "file_check.h"
#include "http_fetch.h"
#include "http_session.h"
#include "manifest.h"
#include "manifest_signature.h"
#include "md5.h"
#include "piece_download.h"
#include "settings.h"
#include "text.h"

#include <cstdio>
#include <exception>
#include <thread>

CFilesDownload::CFilesDownload(CJobClock* clock)
    : clock(clock ? *clock : SystemClock()), httpShare(std::make_unique<CHttpShare>()) {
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
    phase = JobPhase::Idle;
    resumePhase = JobPhase::Idle;
    bytesPerSecond = 0;
    totalBytes = 0;
    confirmedBytes = 0;
    inFlightBytes = 0;
    windowStartTick = 0;
    windowBytes = 0;
    checkedFiles = 0;
    running = false;
    workerAlive = true;
    // The texts and the thread need memory; without it the job cannot start,
    // and the owner learns that from the phase like any other failure.
    try {
        folder = startFolder;
        manifestUrl = Utf8ToUtf16(ManifestUrlSetting());
        manifestKey = ManifestKeySetting();
        std::thread(WorkerLoop, std::ref(*this)).detach();
    } catch (const std::exception&) {
        workerAlive = false;
        phase = JobPhase::ThreadFailed;
    }
}

void CFilesDownload::Resume() {
    {
        std::lock_guard<std::mutex> guard(lock);
        phase = resumePhase;
        // The rate is measured from now: a window begun at tick 0 by Start, or
        // before a pause, would spread the first bytes over all that time.
        windowStartTick = clock.TickCount();
        windowBytes = 0;
    }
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

void EnterFailure(CFilesDownload& job, uint32_t phase) {
    std::lock_guard<std::mutex> guard(job.lock);
    job.phase = phase;
    job.inFlightBytes = 0;
}

// Runs the step of phase. A step that runs out of memory for its texts and
// lists ends in that step's failure phase, which Resume retries, instead of
// ending the process.
void RunStep(CFilesDownload& job, uint32_t phase) {
    uint32_t failure = JobPhase::ListFailed;
    try {
        switch (phase) {
        case JobPhase::Idle:
        case JobPhase::LoadingList:
            LoadList(job);
            break;
        case JobPhase::Checking:
            failure = JobPhase::CheckFailed;
            CheckFiles(job);
            break;
        case JobPhase::Downloading:
            failure = JobPhase::WriteFailed;
            DownloadPieces(job);
            break;
        default:
            job.clock.Sleep(1000);
            break;
        }
    } catch (const std::exception&) {
        EnterFailure(job, failure);
    }
}

} // namespace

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

void LoadList(CFilesDownload& job) {
    {
        std::lock_guard<std::mutex> guard(job.lock);
        job.phase = JobPhase::LoadingList;
        job.resumePhase = JobPhase::LoadingList;
    }
    std::unique_ptr<CHttpSession> session = OpenSession(job);
    if (!session) {
        job.clock.Sleep(1000);
        return;
    }
    std::vector<char> buffer;
    // One byte over the cap shows that the body is too long.
    const FetchResult fetched = FetchRange(0, job, buffer, job.manifestUrl, kOpenEnd,
                                           std::move(session), kManifestMaxBytes + 1);
    if (fetched == FetchFailed) {
        job.clock.Sleep(1000);
        return;
    }
    if (fetched == FetchCancelled) {
        return;
    }
    bool accepted = buffer.size() <= kManifestMaxBytes;
    if (accepted && !job.manifestKey.empty()) {
        // A signed manifest: its detached signature sits beside it.
        std::vector<char> signature;
        const FetchResult signatureFetched =
            FetchRange(0, job, signature, job.manifestUrl + u".sig", kOpenEnd, OpenSession(job),
                       kSignatureFileMaxBytes + 1);
        if (signatureFetched == FetchFailed) {
            job.clock.Sleep(1000);
            return;
        }
        if (signatureFetched == FetchCancelled) {
            return;
        }
        accepted =
            VerifyManifestSignature(job.manifestKey, std::string_view(buffer.data(), buffer.size()),
                                    std::string_view(signature.data(), signature.size())) == 0;
    }
    job.files.clear();
    if (accepted) {
        try {
            buffer.push_back('\0');
            accepted = ParseManifest(buffer, job.baseUrl, job.files) == 0;
        } catch (const std::exception&) {
            accepted = false; // no memory for the terminator
        }
    }
    if (!accepted) {
        std::lock_guard<std::mutex> guard(job.lock);
        job.phase = JobPhase::ListFailed;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(job.lock);
        job.phase = JobPhase::Checking;
        job.resumePhase = JobPhase::Checking;
    }
    uint64_t total = 0;
    for (const FileRecord& file : job.files) {
        total += file.size;
    }
    std::lock_guard<std::mutex> guard(job.lock);
    job.totalBytes = total;
    job.confirmedBytes = 0;
    job.inFlightBytes = 0;
}

namespace {

void CheckEveryFile(CFilesDownload& job) {
    job.downloads.clear();
    {
        std::lock_guard<std::mutex> guard(job.lock);
        job.confirmedBytes = 0;
        job.inFlightBytes = 0;
        job.windowStartTick = 0;
        job.windowBytes = 0;
    }
    // One set of digest threads and buffers for every file of the step. A
    // file's entry is listed once it is judged, which may be while the next
    // file is read.
    CCheckPipeline pipeline(job, [&job](DownloadEntry& entry, CheckResult result) {
        if (result == CheckComplete &&
            (entry.targetSize != entry.localSize || !entry.pieces.empty())) {
            job.downloads.push_back(std::move(entry));
        }
    });
    const int count = static_cast<int>(job.files.size());
    int index = 0;
    for (const FileRecord& file : job.files) {
        std::printf("[%d/%d] process file <%s>\n", ++index, count, Utf16ToUtf8(file.name).c_str());
        const CheckResult result = ReadForCheck(job, file, pipeline);
        // A pause or a failure takes effect once the pieces in hand are judged.
        if (result != CheckComplete || !job.running.load()) {
            pipeline.Finish();
            ++job.checkedFiles;
            if (result == CheckUnreadable) {
                std::lock_guard<std::mutex> guard(job.lock);
                job.phase = JobPhase::CheckFailed;
            }
            return;
        }
        ++job.checkedFiles;
    }
    pipeline.Finish();
    std::lock_guard<std::mutex> guard(job.lock);
    job.phase = JobPhase::Downloading;
    job.resumePhase = JobPhase::Downloading;
}

} // namespace

void CheckFiles(CFilesDownload& job) {
    try {
        CheckEveryFile(job);
    } catch (const std::exception&) {
        EnterFailure(job, JobPhase::CheckFailed);
    }
}
