#pragma once

#include "job_types.h"

class CFilesDownload;

// The list step: fetches the manifest (and its signature when the job has a
// key), parses it into job.files and job.baseUrl and, when it is accepted,
// sets totalBytes and clears confirmedBytes and inFlightBytes. Leaves the
// phase to the caller. May throw std::bad_alloc.
ListResult LoadList(CFilesDownload& job);
