#include "file_check.h"

#include "files_download.h"
#include "md5.h"
#include "platform_files.h"

#include <memory>
#include <new>

namespace {

constexpr int kOpenAttempts = 3;
constexpr uint32_t kOpenRetryMs = 1000;

// One piece buffer per checked file, grown only for a larger piece, so a file
// of many equal pieces costs one allocation.
class CPieceBuffer {
public:
    // nullptr when a buffer of size bytes cannot be had.
    char* Get(uint32_t size) {
        if (!data || size > capacity) {
            data.reset();
            capacity = 0;
            data.reset(new (std::nothrow) char[size == 0 ? 1 : size]);
            if (data) {
                capacity = size;
            }
        }
        return data.get();
    }

private:
    std::unique_ptr<char[]> data;
    uint32_t capacity = 0;
};

} // namespace

CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file) {
    entry.name = file.name;
    entry.targetSize = file.size;
    entry.localSize = 0;

    CFileLayer& files = FileLayer();
    const std::string path = LocalPath(job.folder, file.name);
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

    uint64_t length = 0;
    if (files.Length(local, length)) {
        entry.localSize = length;
    }
    files.Seek(local, 0);

    CPieceBuffer buffer;
    for (const PieceRecord& piece : file.pieces) {
        const uint32_t size = PieceLength(piece);
        if (!files.Seek(local, piece.first)) {
            entry.pieces.push_back(piece);
            continue;
        }
        char* data = buffer.Get(size);
        if (!data || files.Read(local, data, size) != size) {
            entry.pieces.push_back(piece);
            continue;
        }
        if (Md5Hex(data, size) == piece.digest) {
            std::lock_guard guard(job.lock);
            job.confirmedBytes += size;
        } else {
            entry.pieces.push_back(piece);
        }
        if (!job.running) {
            files.Close(local);
            return CheckCancelled;
        }
    }
    files.Close(local);
    return CheckComplete;
}
