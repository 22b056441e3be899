#include "check_files.h"

#include "check_pipeline.h"
#include "file_check.h"
#include "files_download.h"
#include "text.h"

#include <cstdio>

CheckResult CheckFiles(CFilesDownload& job) {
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
            return result == CheckUnreadable ? CheckUnreadable : CheckCancelled;
        }
        ++job.checkedFiles;
    }
    pipeline.Finish();
    return CheckComplete;
}
