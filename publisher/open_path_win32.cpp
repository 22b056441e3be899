/*
 * Opens through _wfopen, widening mode character by character, so mode must be plain ASCII.
 */
#include "open_path.h"

#include <string>

std::FILE* OpenPath(const std::filesystem::path& path, const char* mode) {
    const std::string narrow(mode);
    const std::wstring wide(narrow.begin(), narrow.end());
    return ::_wfopen(path.c_str(), wide.c_str());
}
