#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Writes bytes to path through a temporary file beside it, flushed to disk
// and then renamed over it: path holds either what it held before or all of
// bytes, never a part. mode: permission bits of a new file (the umask
// applies). Without replace an existing path is left alone and the write
// fails. False with the reason in error.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         bool replace, std::string& error);
