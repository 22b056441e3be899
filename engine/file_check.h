#pragma once

#include "job_types.h"

class CCheckPipeline;
class CFilesDownload;

// Judges every piece of file against the local copy and fills entry, with the
// digests computed on job.checkThreads threads. Usable on a job that was never
// started. May throw std::bad_alloc.
CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file);
// The same with the caller's pipeline, whose threads and buffers serve file
// after file. The pipeline is empty again when this returns or throws.
CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file,
                      CCheckPipeline& pipeline);
