#pragma once

#include "job_types.h"

#include <cstdint>
#include <deque>

class CFilesDownload;

// The bytes the files of downloads still have to grow by to reach their
// target sizes, as the check found them.
uint64_t BytesToAllocate(const std::deque<DownloadEntry>& downloads);

// Before the download step fetches anything: whether the save folder's file
// system has room for what the files still have to grow by. When it has not,
// the job's failure becomes a full disk with the bytes missing and the answer
// is false. A free space that cannot be told lets the download go on.
bool EnoughSpace(CFilesDownload& job);
