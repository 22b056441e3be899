#pragma once

#include "job_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFilesDownload;
class CHttpSession;

// The open-end marker of FetchRange's last offset.
constexpr uint32_t kOpenEnd = 0xFFFFFFFFu;

// Opens a client session (agent "FilesDownload") on the job's shared
// connection cache; nullptr when none can be opened.
std::unique_ptr<CHttpSession> OpenSession(CFilesDownload& job);

// One GET of url (used as given) with a range header, appending the body to
// buffer in chunks of at most 1024 bytes and feeding the job's figures. Reads
// at most maxBytes (the transfer stops there and the call returns
// FetchComplete). A pause ends it within a chunk or a fraction of a second,
// also while the name lookup or the connect is still under way; an attempt
// that stays under about 1 KiB/s for 60 s fails. Always closes the session.
// outcome, when given, is told how the server answered.
FetchResult FetchRange(uint32_t first, CFilesDownload& job, std::vector<char>& buffer,
                       const std::u16string& url, uint32_t last,
                       std::unique_ptr<CHttpSession> session, size_t maxBytes,
                       FetchOutcome* outcome = nullptr);
