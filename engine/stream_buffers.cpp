#include "stream_buffers.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

constexpr size_t kAppendBuffer = 256 * 1024;

// setvbuf ignores the size unless it is handed the buffer itself, so each
// append stream gets one of its own, freed when the stream is closed.
std::mutex gAppendBuffersLock;
std::unordered_map<std::FILE*, std::unique_ptr<char[]>> gAppendBuffers;

void GiveAppendBuffer(std::FILE* file) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kAppendBuffer]);
    if (!buffer) {
        return; // the default buffer still works
    }
    std::lock_guard<std::mutex> guard(gAppendBuffersLock);
    try {
        std::unique_ptr<char[]>& slot = gAppendBuffers[file];
        if (std::setvbuf(file, buffer.get(), _IOFBF, kAppendBuffer) == 0) {
            slot = std::move(buffer);
        } else {
            gAppendBuffers.erase(file);
        }
    } catch (const std::bad_alloc&) {
        // No room to record it: keep the default buffer.
    }
}

} // namespace

void SetStreamBuffering(std::FILE* file, const char* mode) {
    if (mode[0] == 'a') {
        GiveAppendBuffer(file);
    } else {
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
}

std::unique_ptr<char[]> TakeStreamBuffer(std::FILE* file) {
    std::unique_ptr<char[]> buffer;
    std::lock_guard<std::mutex> guard(gAppendBuffersLock);
    const auto found = gAppendBuffers.find(file);
    if (found != gAppendBuffers.end()) {
        buffer = std::move(found->second);
        gAppendBuffers.erase(found);
    }
    return buffer;
}
