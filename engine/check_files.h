#pragma once

#include "job_types.h"

class CFilesDownload;

// The check step: checks every file of job.files in order and rebuilds
// job.downloads from those that need work. CheckComplete when every file was
// checked, CheckUnreadable when one could not be opened, CheckCancelled when
// running dropped. Leaves the phase to the caller. May throw std::bad_alloc.
CheckResult CheckFiles(CFilesDownload& job);
