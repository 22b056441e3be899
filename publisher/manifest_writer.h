#pragma once

#include "job_types.h"

#include <string>
#include <vector>

// The manifest of records as the downloader reads it: UTF-8, CRLF line ends,
// line 1 the base URL, line 2 the MD5 of everything after it and the file
// count, then one line per file: name, piece count, and each piece's size and
// digest.
std::string ManifestText(const std::string& baseUrl, const std::vector<FileRecord>& records);

// The length in bytes of ManifestText(baseUrl, records) once every piece has
// its 32-character digest, known before any is computed.
size_t ManifestSize(const std::string& baseUrl, const std::vector<FileRecord>& records);

// Why baseUrl cannot be the manifest's first line; empty when it can.
std::string BaseUrlProblem(const std::string& baseUrl);
