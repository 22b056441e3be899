#include "piece_download.h"

#include "files_download.h"
#include "http_url.h"
#include "piece_spool.h"
#include "platform_files.h"
#include "transfer_scheduler.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr int kOpenAttempts = 3;
constexpr uint32_t kOpenRetryMs = 1000;
constexpr size_t kZeroBlock = 1024;

// 0: the window controller moves W.
unsigned FixedConnections(const JobOptions& options) {
    return options.connections >= kMinConnections && options.connections <= kMaxConnections
               ? options.connections
               : 0;
}

uint64_t MemoryBudget(const JobOptions& options) {
    return std::max<uint64_t>(options.memoryBudget, 1);
}

// W pieces of the largest size fit in the budget, over at most the cap's
// connections.
unsigned MostConnections(const CFilesDownload& job, uint64_t budget) {
    uint64_t largest = 1;
    for (const DownloadEntry& entry : job.downloads) {
        for (const PieceRecord& piece : entry.pieces) {
            largest = std::max<uint64_t>(largest, PieceLength(piece));
        }
    }
    return static_cast<unsigned>(
        std::clamp<uint64_t>(budget / largest, 1, kMostAdaptiveConnections));
}

// Cuts or extends the file to its target size once; returns false with the
// step's failure when that cannot be done.
bool PrepareFile(CFilesDownload& job, DownloadEntry& entry, const LocalFile& path,
                 DownloadResult& failure) {
    CFileLayer& files = job.fileLayer;
    files.CreateDirectories(DirectoryPart(path));
    files.ClearReadOnly(path);

    if (entry.targetSize < entry.localSize) {
        if (!files.Truncate(path, entry.targetSize)) {
            failure = DownloadPrepareFailed;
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
            failure = DownloadWriteFailed;
            return false;
        }
        // An earlier extension of this entry may have stopped part-way (disk
        // full): add only what the file still lacks. Allocating takes the
        // space without writing a byte; zeros are written only where the file
        // system cannot allocate.
        uint64_t length = 0;
        bool stored = files.Length(file, length);
        uint64_t remaining = stored && length < entry.targetSize ? entry.targetSize - length : 0;
        if (remaining > 0) {
            switch (files.Allocate(file, entry.targetSize)) {
            case AllocateResult::Allocated:
                remaining = 0;
                break;
            case AllocateResult::Unsupported:
                break;
            case AllocateResult::Failed:
                stored = false;
                break;
            }
        }
        static const char zeros[kZeroBlock] = {};
        while (stored && remaining > 0) {
            const size_t size =
                remaining < kZeroBlock ? static_cast<size_t>(remaining) : kZeroBlock;
            stored = files.Write(file, zeros, size) == size;
            remaining -= size;
        }
        // Appends are buffered: a full disk may only show when they are flushed.
        if (!files.Close(file) || !stored) {
            failure = DownloadWriteFailed;
            return false;
        }
    }
    entry.localSize = entry.targetSize;
    return true;
}

WriteResult WritePiece(CFilesDownload& job, const LocalFile& path,
                       const CTransferScheduler::CVerified& verified) {
    const PieceRecord& piece = *verified.piece;
    const uint32_t size = verified.size;
    if (size == 0) {
        return WriteResult::Written;
    }
    CFileLayer& files = job.fileLayer;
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
        return WriteResult::Failed;
    }
    bool stored = false;
    if (verified.spool) {
        stored = verified.spool->CopyTo(file, piece.first, {});
    } else {
        stored = files.Seek(file, piece.first) && files.Write(file, verified.data, size) == size;
    }
    // A close that fails has lost data as surely as a short write.
    if (!files.Close(file) || !stored) {
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

// Writes a verified piece and takes it off its entry.
WriteResult Keep(CFilesDownload& job, CTransferScheduler& transfers,
                 const CTransferScheduler::CVerified& verified) {
    DownloadEntry& entry = *verified.entry;
    const WriteResult result = verified.written
                                   ? *verified.written
                                   : WritePiece(job, LocalPath(job.folder, entry.name), verified);
    if (result != WriteResult::Written) {
        return result;
    }
    // The pieces in hand are the entry's first ones.
    const PieceRecord& piece = *verified.piece;
    const auto written =
        std::find_if(entry.pieces.begin(), entry.pieces.end(), [&](const PieceRecord& held) {
            return held.first == piece.first && held.last == piece.last &&
                   held.digest == piece.digest;
        });
    transfers.Written(verified);
    if (written != entry.pieces.end()) {
        entry.pieces.erase(written);
    }
    return result;
}

// How the step ends after a piece's write: not at all when it was written.
std::optional<DownloadResult> StepEnd(WriteResult written) {
    switch (written) {
    case WriteResult::Written:
        return std::nullopt;
    case WriteResult::Stopped:
        return DownloadStopped;
    case WriteResult::Failed:
        return DownloadWriteFailed;
    }
    return DownloadWriteFailed;
}

// The step ends with failure, once the pieces in hand are in and written
// (or the job is paused, or a write fails).
DownloadResult Finish(CFilesDownload& job, CTransferScheduler& transfers, DownloadResult failure) {
    while (const CTransferScheduler::CVerified* verified = transfers.NextVerified()) {
        if (const std::optional<DownloadResult> end = StepEnd(Keep(job, transfers, *verified))) {
            return *end;
        }
    }
    return job.running ? failure : DownloadStopped;
}

} // namespace

DownloadResult DownloadPieces(CFilesDownload& job) {
    {
        std::lock_guard guard(job.lock);
        job.inFlightBytes = 0;
        job.windowStartTick = job.clock.TickCount();
        job.windowBytes = 0;
    }

    // Ends every transfer still on its way whenever this step returns.
    const uint64_t budget = MemoryBudget(job.options);
    const uint64_t longest =
        job.options.longestRange > 0 ? std::min(job.options.longestRange, budget) : budget;
    CTransferScheduler transfers(job, FixedConnections(job.options), MostConnections(job, budget),
                                 budget, longest);
    // The pool threads write what they verify: the worker only receives.
    transfers.WriteWhenVerified([&job](const CTransferScheduler::CVerified& verified) {
        return WritePiece(job, LocalPath(job.folder, verified.entry->name), verified);
    });
    // The entry whose pieces are being started, and whether it is prepared.
    size_t cursor = 0;
    bool prepared = false;
    std::string url;
    for (;;) {
        // Entries leave the list in its order, each once all of its pieces are written.
        while (!job.downloads.empty() && job.downloads.front().pieces.empty() &&
               job.downloads.front().localSize == job.downloads.front().targetSize) {
            job.downloads.pop_front();
            if (cursor > 0) {
                --cursor;
            } else {
                prepared = false;
            }
        }
        if (job.downloads.empty()) {
            break;
        }
        if (!job.running) {
            return DownloadStopped; // paused: the pieces in hand are dropped
        }
        // Start pieces in list order while slots are free; a file is sized
        // before its first piece is asked for.
        while (transfers.HasFreeSlot() && cursor < job.downloads.size()) {
            DownloadEntry& entry = job.downloads[cursor];
            if (!prepared) {
                if (entry.pieces.empty() && entry.localSize == entry.targetSize) {
                    ++cursor; // written already; it leaves in its turn
                    continue;
                }
                const auto path = LocalPath(job.folder, entry.name);
                DownloadResult failure = DownloadWriteFailed;
                if (!PrepareFile(job, entry, path, failure)) {
                    return Finish(job, transfers, failure);
                }
                prepared = true;
                url = FileUrl(job.baseUrl, entry.name);
            }
            const size_t next = transfers.InHand(entry);
            if (next >= entry.pieces.size()) {
                ++cursor;
                prepared = false;
                continue;
            }
            transfers.Start(entry, next, url);
        }
        if (transfers.Idle()) {
            continue; // the entries left are done and leave the list now
        }

        const CTransferScheduler::CVerified* verified = transfers.NextVerified();
        if (!verified) {
            return DownloadStopped; // paused: the pieces in hand are dropped
        }
        if (const std::optional<DownloadResult> end = StepEnd(Keep(job, transfers, *verified))) {
            return *end;
        }
        if (!job.running) {
            return DownloadStopped;
        }
    }
    return DownloadComplete;
}
