/*
 * Lets tests run the tool inside their own process and make its file reads fail on demand. RunTool
 * gives the tool temporary files as its streams and reads two of them back into strings once it
 * returns. The fault reader asks its hook before each call and passes the call on to the real
 * reader when the hook is unset or returns false.
 */
#include "tool_runner.h"

#include "manifest_tool.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads from the start whatever the tool left the position at. Appending by count keeps zero bytes
// in the output.
std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof(block), file)) > 0;) {
        text.append(block, got);
    }
    return text;
}

} // namespace

ToolResult RunTool(const std::vector<std::string>& args, ToolContext context,
                   const std::string& input) {
    std::unique_ptr<std::FILE, FileCloser> in(std::tmpfile());
    std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
    std::unique_ptr<std::FILE, FileCloser> err(std::tmpfile());
    if (!in || !out || !err) {
        throw std::runtime_error("no temporary file for the tool's streams");
    }
    // Empty input passes this check, as 0 bytes are written and 0 expected.
    if (std::fwrite(input.data(), 1, input.size(), in.get()) != input.size()) {
        throw std::runtime_error("cannot write the tool's input");
    }
    // Without this the tool would start reading behind its input and see the end of the file at
    // once.
    std::rewind(in.get());
    context.in = in.get();
    context.out = out.get();
    context.err = err.get();
    ToolResult result;
    result.code = RunManifestTool(args, context);
    result.out = Contents(out.get());
    result.err = Contents(err.get());
    return result;
}

bool CFaultReader::Open(const std::filesystem::path& path, std::string& error) {
    current = path;
    // The index given to failRead starts again at 0 with each file opened.
    reads = 0;
    if (failOpen && failOpen(path)) {
        error = "Permission denied";
        return false;
    }
    return CSourceReader::Open(path, error);
}

bool CFaultReader::Read(void* data, size_t size, std::string& error) {
    if (failRead && failRead(current, reads++)) {
        error = "Input/output error";
        return false;
    }
    return CSourceReader::Read(data, size, error);
}

bool CFaultReader::ReadAt(uint64_t offset, void* data, size_t size, std::string& error) {
    // Shares the counter with Read. The atomic increment gives parallel calls different indexes,
    // though not in the order of their offsets.
    if (failRead && failRead(current, reads++)) {
        error = "Input/output error";
        return false;
    }
    return CSourceReader::ReadAt(offset, data, size, error);
}

MappedHash CFaultReader::HashAt(uint64_t offset, size_t size, CMd5Stream& md5) {
    if (failRead) {
        return MappedHash::Unavailable;
    }
    return CSourceReader::HashAt(offset, size, md5);
}

bool CFaultReader::AtEnd(std::string& error) {
    if (failAtEnd && failAtEnd(current)) {
        error = "the file became longer while it was read";
        return false;
    }
    return CSourceReader::AtEnd(error);
}

// Replaces a file that already exists, which is how tests damage or shorten one. Binary mode keeps
// line ends as given, so sizes match the string.
void PutFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary);
    stream << bytes;
    if (!stream) {
        throw std::runtime_error("cannot write " + path.string());
    }
}
