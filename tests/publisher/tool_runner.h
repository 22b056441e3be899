#pragma once

#include "source_reader.h"
#include "tool_context.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What one run of the tool printed and returned.
struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the tool in this process with its two streams captured; input is what
// it reads for "-" (never the test's own standard input).
ToolResult RunTool(const std::vector<std::string>& args, ToolContext context = {},
                   const std::string& input = {});

// The real reader with faults on demand: each hook sees the file and returns
// true to make that call fail.
class CFaultReader : public CSourceReader {
public:
    bool Open(const std::filesystem::path& path, std::string& error) override;
    bool Read(void* data, size_t size, std::string& error) override;
    bool ReadAt(uint64_t offset, void* data, size_t size, std::string& error) override;
    // With failRead set, the bytes are read with ReadAt instead, so that
    // every read can fail.
    MappedHash HashAt(uint64_t offset, size_t size, CMd5Stream& md5) override;
    bool AtEnd(std::string& error) override;

    std::function<bool(const std::filesystem::path&)> failOpen;
    // index: the number of reads (Read or ReadAt) made of the file before
    // this one; ReadAt may be called on several threads at once.
    std::function<bool(const std::filesystem::path&, int index)> failRead;
    std::function<bool(const std::filesystem::path&)> failAtEnd;

private:
    std::filesystem::path current;
    std::atomic<int> reads{0};
};

// Writes bytes to path, making its folders.
void PutFile(const std::filesystem::path& path, const std::string& bytes);
