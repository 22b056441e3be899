#pragma once

#include "job_types.h"

class CCheckPipeline;
class CFilesDownload;

// Judges every piece of file against the local copy and fills entry, with the
// digests computed on job.options.checkThreads threads. Usable on a job that was never
// started. May throw std::bad_alloc.
CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file);

// The walking half, for CheckFiles: opens file and hands its pieces in order
// to pipeline, whose threads read and hash them; it fills the entry of
// BeginFile and hands it on when it is judged. The pieces still in hand when
// this returns are judged with those of the files that follow. May throw
// std::bad_alloc.
CheckResult ReadForCheck(CFilesDownload& job, const FileRecord& file, CCheckPipeline& pipeline);
