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

// Leaves no piece of this file in the pipeline if the check throws.
class CPipelineScope {
public:
    explicit CPipelineScope(CCheckPipeline& pipeline) : pipeline(pipeline) {}
    ~CPipelineScope() { pipeline.Discard(); }
    CPipelineScope(const CPipelineScope&) = delete;
    CPipelineScope& operator=(const CPipelineScope&) = delete;

private:
    CCheckPipeline& pipeline;
};

} // namespace

CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file) {
    CCheckPipeline pipeline(job.checkThreads);
    return CheckFile(job, entry, file, pipeline);
}

CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file,
                      CCheckPipeline& pipeline) {
    entry.name = file.name;
    entry.targetSize = file.size;
    entry.localSize = 0;

    CFileLayer& files = FileLayer();
    const auto path = LocalPath(job.folder, file.name);
    if (!files.Exists(path)) {
        entry.pieces.assign(file.pieces.begin(), file.pieces.end());
        return CheckComplete;
    }

    std::FILE* local = nullptr;
    for (int attempt = 0; attempt < kOpenAttempts && !local; ++attempt) {
        local = files.Open(path, "rb");
        if (!local) {
            job.clock.Sleep(kOpenRetryMs);
        }
    }
    if (!local) {
        return CheckUnreadable;
    }
    const CLocalFile closer(files, local);

    uint64_t length = 0;
    if (files.Length(local, length)) {
        entry.localSize = length;
    }
    files.Seek(local, 0);

    // This thread reads the pieces in file order; the pipeline hashes several
    // at once and judges them in the same order. The pause is tested after
    // each piece handed in for hashing, as after each piece hashed on one
    // thread; the pieces in hand are then judged before the check stops, so
    // it ends where a check on one thread would.
    pipeline.Begin(job, entry);
    const CPipelineScope scope(pipeline);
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
            pipeline.Finish();
            return CheckCancelled;
        }
    }
    pipeline.Finish();
    return CheckComplete;
}
