#include "file_check.h"

#include "check_pipeline.h"
#include "files_download.h"
#include "platform_files.h"

namespace {

constexpr int kOpenAttempts = 3;
constexpr uint32_t kOpenRetryMs = 1000;

} // namespace

CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file) {
    CCheckPipeline pipeline(
        job, [&entry](DownloadEntry& judged, CheckResult) { entry = std::move(judged); });
    const CheckResult result = ReadForCheck(job, file, pipeline);
    pipeline.Finish();
    return result;
}

CheckResult ReadForCheck(CFilesDownload& job, const FileRecord& file, CCheckPipeline& pipeline) {
    DownloadEntry& entry = pipeline.BeginFile();
    entry.name = file.name;
    entry.targetSize = file.size;
    entry.localSize = 0;

    CFileLayer& files = job.fileLayer;
    const LocalFile path = LocalPath(job.folder, file.name);
    if (!files.Exists(path)) {
        entry.pieces.assign(file.pieces.begin(), file.pieces.end());
        pipeline.EndFile(CheckComplete);
        return CheckComplete;
    }

    std::FILE* local = nullptr;
    for (int attempt = 0; attempt < kOpenAttempts && !local; ++attempt) {
        local = files.Open(path, "rb");
        if (!local) {
            // The files before this one are judged before the wait.
            pipeline.Finish();
            job.clock.Sleep(kOpenRetryMs);
        }
    }
    if (!local) {
        pipeline.EndFile(CheckUnreadable);
        return CheckUnreadable;
    }
    // From here the pipeline closes the file, once its last piece is judged.
    pipeline.Opened(local);

    uint64_t length = 0;
    if (files.Length(local, length)) {
        entry.localSize = length;
    }

    // The pieces are handed in in file order, read and hashed several at once
    // and judged in the same order. The pause is tested after each piece
    // handed in; once it is seen, the pieces in hand are judged, and the check
    // ends there when the last of them was read in full, as a check on one
    // thread tests it only after each piece it has read and hashed.
    for (const PieceRecord& piece : file.pieces) {
        if (!pipeline.Reserve(PieceLength(piece))) {
            pipeline.Missing(piece);
            continue;
        }
        pipeline.Submit(piece);
        if (!job.running) {
            pipeline.Finish();
            if (pipeline.LastReadInFull()) {
                pipeline.EndFile(CheckCancelled);
                return CheckCancelled;
            }
        }
    }
    // A pause that came after the last test: the same rule once the pieces in
    // hand are judged.
    if (!job.running) {
        pipeline.Finish();
        if (pipeline.LastReadInFull() && !file.pieces.empty()) {
            pipeline.EndFile(CheckCancelled);
            return CheckCancelled;
        }
    }
    pipeline.EndFile(CheckComplete);
    return CheckComplete;
}
