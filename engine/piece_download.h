#pragma once

#include "job_types.h"

class CFilesDownload;

// The download step: sizes and fills every file of job.downloads. Leaves the
// phase to the caller. May throw std::bad_alloc.
DownloadResult DownloadPieces(CFilesDownload& job);
