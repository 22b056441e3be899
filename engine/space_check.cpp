/*
 * Sums how far the files still have to grow and compares that with the folder's free space,
 * recording a failure on the job when it falls short.
 */
#include "space_check.h"

#include "files_download.h"
#include "platform_files.h"
#include "text.h"

uint64_t BytesToAllocate(const std::deque<DownloadEntry>& downloads) {
    uint64_t bytes = 0;
    for (const DownloadEntry& entry : downloads) {
        // A file already past its target adds nothing; unsigned subtraction would otherwise wrap
        // to a huge need.
        if (entry.targetSize > entry.localSize) {
            bytes += entry.targetSize - entry.localSize;
        }
    }
    return bytes;
}

bool EnoughSpace(CFilesDownload& job) {
    const uint64_t needed = BytesToAllocate(job.downloads);
    uint64_t available = 0;
    if (needed == 0 || !job.fileLayer.FreeSpace(Utf16ToUtf8(job.folder), available) ||
        available >= needed) {
        return true;
    }
    JobFailure cause = FailureOf(FailureKind::DiskFull);
    cause.bytesMissing = needed - available;
    job.NoteFailure(cause);
    return false;
}
