#pragma once

#include "job_types.h"

class CFilesDownload;

// Judges every piece of file against the local copy and fills entry.
CheckResult CheckFile(CFilesDownload& job, DownloadEntry& entry, const FileRecord& file);
