#include "write_behind.h"

namespace {

// Adjacent writes are joined up to this, so one wait covers them.
constexpr uint64_t kLongestRange = uint64_t{8} << 20;

} // namespace

CWriteBehind::CWriteBehind(CFileLayer& fileLayer, uint64_t lagBytes)
    : files(fileLayer), lag(lagBytes) {}

void CWriteBehind::Written(const LocalFile& path, std::FILE* file, uint64_t offset,
                           uint64_t length) {
    if (length == 0) {
        return;
    }
    files.StartWriteBack(file, offset, length);
    if (!started.empty() && started.back().path == path &&
        started.back().offset + started.back().length == offset &&
        started.back().length + length <= kLongestRange) {
        started.back().length += length;
    } else {
        started.push_back({path, offset, length});
    }
    startedBytes += length;
    while (startedBytes > lag && started.size() > 1) {
        Await(started.front(), path, file);
        startedBytes -= started.front().length;
        started.pop_front();
    }
}

void CWriteBehind::Await(const CRange& range, const LocalFile& path, std::FILE* file) {
    if (range.path == path) {
        files.AwaitWriteBack(file, range.offset, range.length);
        return;
    }
    // A file written earlier: the wait works on any descriptor of it.
    if (std::FILE* earlier = files.Open(range.path, "rb")) {
        files.AwaitWriteBack(earlier, range.offset, range.length);
        files.Close(earlier);
    }
}
