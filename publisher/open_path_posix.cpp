/*
 * Passes the path straight to std::fopen, since native paths are narrow here.
 */
#include "open_path.h"

std::FILE* OpenPath(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}
