#pragma once

#include "manifest.h"

#include <cstdio>
#include <string>
#include <vector>

// The listing show prints and create --dry-run previews: the base URL, one
// line per file (size in bytes, piece count, name; separated by tabs) and the
// totals. Names are shown escaped, never sent to a terminal as they are.
void PrintManifestListing(std::FILE* out, const std::string& baseUrl,
                          const std::vector<FileRecord>& files);
