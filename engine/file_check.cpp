#include "file_check.h"

#include "check_pipeline.h"
#include "files_download.h"
#include "platform_files.h"

namespace {

constexpr int kOpenAttempts = 3;
constexpr uint32_t kOpenRetryMs = 1000;

// Closes the local file however the check ends.
class CLocalFile {
public:
    CLocalFile(CFileLayer& files, std::FILE* file) : files(files), file(file) {}
    ~CLocalFile() { files.Close(file); }
    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;

private:
    CFileLayer& files;
    std::FILE* file;
};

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
    const CLocalFile closer(files, local);

    uint64_t length = 0;
    if (files.Length(local, length)) {
        entry.localSize = length;
    }
    files.Seek(local, 0);

    // The pieces are read in file order and judged in the same order, several
    // hashed at once. The pause is tested after each piece handed in, as a
    // check on one thread tests it after each piece hashed; the caller then
    // judges the pieces in hand, so the check ends where one on one thread
    // would.
    for (const PieceRecord& piece : file.pieces) {
        const uint32_t size = PieceLength(piece);
        if (!files.Seek(local, piece.first)) {
            pipeline.Missing(piece);
            continue;
        }
        char* data = pipeline.Buffer(size);
        if (!data || files.Read(local, data, size) != size) {
            pipeline.Missing(piece);
            continue;
        }
        pipeline.Submit(piece);
        if (!job.running) {
            pipeline.EndFile(CheckCancelled);
            return CheckCancelled;
        }
    }
    pipeline.EndFile(CheckComplete);
    return CheckComplete;
}
