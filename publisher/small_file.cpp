/*
 * Reads size-limited input from a file or an open stream, and writes bytes back out to a stream.
 * Both readers end in ReadStream, which enforces the limit; only files opened here are closed
 * here, so a caller's stream stays open.
 */
#include "small_file.h"

#include "path_text.h"

#include "open_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// unique_ptr skips its deleter for a null pointer, so fclose is not called after a failed open.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool ReadStream(std::FILE* file, size_t maxBytes, std::string& bytes, std::string& error) {
    bytes.clear();
    char block[64 * 1024];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof(block), file);
        if (got == 0) {
            break;
        }
        // Checked before appending, so bytes never exceeds maxBytes. With a limit of 100000, a
        // first block of 65536 fits and a second full one would make 131072 and is refused.
        if (bytes.size() + got > maxBytes) {
            error = "is longer than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        bytes.append(block, got);
    }
    // fread gives 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(file)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool ReadSmallFile(const std::filesystem::path& path, size_t maxBytes, std::string& bytes,
                   std::string& error) {
    std::error_code status;
    // If the test itself fails it gives false, and the open below then reports the reason.
    if (std::filesystem::is_directory(path, status)) {
        error = "is a folder";
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(OpenPath(path, "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    return ReadStream(file.get(), maxBytes, bytes, error);
}

bool ReadSmallInput(const std::string& name, std::FILE* input, size_t maxBytes, std::string& bytes,
                    std::string& error) {
    return name == "-" ? ReadStream(input, maxBytes, bytes, error)
                       : ReadSmallFile(PathFromText(name), maxBytes, bytes, error);
}

std::string InputName(const std::string& name) {
    return name == "-" ? "standard input" : name;
}

bool WriteToStream(std::FILE* stream, std::string_view bytes, std::string& error) {
    // fwrite may only fill the buffer, so the flush is needed to learn of errors such as a full
    // disk.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
        std::fflush(stream) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
