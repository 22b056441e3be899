#include "small_file.h"

#include "open_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool ReadSmallFile(const std::filesystem::path& path, size_t maxBytes, std::string& bytes,
                   std::string& error) {
    std::error_code status;
    if (std::filesystem::is_directory(path, status)) {
        error = "is a folder";
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(OpenPath(path, "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    char block[64 * 1024];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof(block), file.get());
        if (got == 0) {
            break;
        }
        if (bytes.size() + got > maxBytes) {
            error = "is longer than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        bytes.append(block, got);
    }
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
