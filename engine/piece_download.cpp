#include "piece_download.h"

#include "files_download.h"
#include "http_fetch.h"
#include "http_session.h"
#include "http_url.h"
#include "md5.h"
#include "platform_files.h"
#include "text.h"

#include <new>
#include <vector>

namespace {

constexpr int kOpenAttempts = 3;
constexpr uint32_t kOpenRetryMs = 1000;
constexpr uint32_t kPieceRetryMs = 500;
constexpr size_t kZeroBlock = 1024;

void EnterPhase(CFilesDownload& job, uint32_t phase) {
    std::lock_guard guard(job.lock);
    job.phase = phase;
    // A piece dropped by a failure is no longer on its way; the worker keeps
    // running in a failure phase and would not clear the figure itself.
    job.inFlightBytes = 0;
}

// Cuts or extends the file to its target size once; sets the failure phase and
// returns false when that cannot be done.
bool PrepareFile(CFilesDownload& job, DownloadEntry& entry, const std::string& path) {
    CFileLayer& files = FileLayer();
    files.CreateDirectories(DirectoryPart(path));
    files.ClearReadOnly(path);

    if (entry.targetSize < entry.localSize) {
        if (!files.Truncate(path, entry.targetSize)) {
            EnterPhase(job, JobPhase::PrepareFailed);
            return false;
        }
    } else if (entry.targetSize > entry.localSize) {
        std::FILE* file = nullptr;
        for (int attempt = 0; attempt < kOpenAttempts && !file; ++attempt) {
            file = files.Open(path, "ab");
            if (!file) {
                job.clock.Sleep(kOpenRetryMs);
            }
        }
        if (!file) {
            EnterPhase(job, JobPhase::WriteFailed);
            return false;
        }
        // An earlier extension of this entry may have stopped part-way (disk
        // full): append only what the file still lacks.
        uint64_t length = 0;
        bool stored = files.Length(file, length);
        static const char zeros[kZeroBlock] = {};
        uint64_t remaining = stored && length < entry.targetSize ? entry.targetSize - length : 0;
        while (stored && remaining > 0) {
            const size_t size =
                remaining < kZeroBlock ? static_cast<size_t>(remaining) : kZeroBlock;
            stored = files.Write(file, zeros, size) == size;
            remaining -= size;
        }
        // Appends are buffered: a full disk may only show when they are flushed.
        if (!files.Close(file) || !stored) {
            EnterPhase(job, JobPhase::WriteFailed);
            return false;
        }
    }
    entry.localSize = entry.targetSize;
    return true;
}

enum class WriteResult { Written, Stopped, Failed };

WriteResult WritePiece(CFilesDownload& job, const std::string& path, const PieceRecord& piece,
                       const char* data, uint32_t size) {
    if (size == 0) {
        return WriteResult::Written;
    }
    CFileLayer& files = FileLayer();
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < kOpenAttempts && !file; ++attempt) {
        file = files.Open(path, "r+b");
        if (!file) {
            if (!job.running) {
                return WriteResult::Stopped;
            }
            job.clock.Sleep(kOpenRetryMs);
        }
    }
    if (!file) {
        EnterPhase(job, JobPhase::WriteFailed);
        return WriteResult::Failed;
    }
    const bool stored = files.Seek(file, piece.first) && files.Write(file, data, size) == size;
    // A close that fails has lost data as surely as a short write.
    if (!files.Close(file) || !stored) {
        EnterPhase(job, JobPhase::WriteFailed);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

// Fetches one piece into buffer; false when the transfer was cancelled.
bool FetchPiece(CFilesDownload& job, const PieceRecord& piece, const std::u16string& url,
                std::vector<char>& buffer) {
    const uint32_t size = PieceLength(piece);
    // An empty piece has no valid closed range; it is judged on an empty buffer.
    if (size == 0) {
        return true;
    }
    // Room for one byte more than the piece, to see a body that is too long.
    const size_t maxBytes = static_cast<size_t>(size) + 1;
    try {
        buffer.reserve(maxBytes);
        std::unique_ptr<CHttpSession> session = OpenSession(job);
        if (session && FetchRange(piece.first, job, buffer, url, piece.last, std::move(session),
                                  maxBytes) == FetchCancelled) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        // No memory for the piece: the attempt is discarded like a short body.
        buffer.clear();
        buffer.shrink_to_fit();
    }
    return true;
}

bool Intact(const PieceRecord& piece, const std::vector<char>& buffer) {
    return buffer.size() == PieceLength(piece) &&
           Md5Hex(buffer.data(), buffer.size()) == piece.digest;
}

} // namespace

void DownloadPieces(CFilesDownload& job) {
    {
        std::lock_guard guard(job.lock);
        job.inFlightBytes = 0;
        job.windowStartTick = job.clock.TickCount();
        job.windowBytes = 0;
    }

    // One buffer for the whole step: cleared between attempts, its memory kept
    // for the next piece of the same size.
    std::vector<char> buffer;
    while (!job.downloads.empty()) {
        DownloadEntry& entry = job.downloads.front();
        if (entry.pieces.empty() && entry.localSize == entry.targetSize) {
            job.downloads.pop_front();
            continue;
        }
        const std::string path = LocalPath(job.folder, entry.name);
        if (!PrepareFile(job, entry, path)) {
            return;
        }
        const std::u16string url = Utf8ToUtf16(FileUrl(job.baseUrl, entry.name));
        while (!entry.pieces.empty()) {
            const PieceRecord& piece = entry.pieces.front();
            buffer.clear();
            if (!FetchPiece(job, piece, url, buffer)) {
                return;
            }
            if (!Intact(piece, buffer)) {
                if (!job.running) {
                    return;
                }
                {
                    std::lock_guard guard(job.lock);
                    job.inFlightBytes = 0;
                }
                job.clock.Sleep(kPieceRetryMs);
                continue;
            }
            const uint32_t size = PieceLength(piece);
            switch (WritePiece(job, path, piece, buffer.data(), size)) {
            case WriteResult::Written:
                break;
            case WriteResult::Stopped:
            case WriteResult::Failed:
                return;
            }
            {
                std::lock_guard guard(job.lock);
                job.inFlightBytes = 0;
                job.confirmedBytes += size;
            }
            entry.pieces.pop_front();
            if (!job.running) {
                return;
            }
        }
    }
    EnterPhase(job, JobPhase::Complete);
}
