#include "write_behind.h"

namespace {

// Adjacent writes are joined up to this, so one call covers them.
constexpr uint64_t kLongestRange = uint64_t{8} << 20;

} // namespace

CWriteBehind::CWriteBehind(CFileLayer& fileLayer, uint64_t lagBytes)
    : files(fileLayer), lag(lagBytes) {}

void CWriteBehind::Written(const LocalFile& path, std::FILE* file, uint64_t offset,
                           uint64_t length) {
    if (length == 0) {
        return;
    }
    if (!ranges.empty() && !ranges.back().started && ranges.back().path == path &&
        ranges.back().offset + ranges.back().length == offset &&
        ranges.back().length + length <= kLongestRange) {
        ranges.back().length += length;
    } else {
        ranges.push_back({path, offset, length, false});
    }
    rangeBytes += length;
    // What was written after the oldest range: lag or more, it is waited for.
    while (rangeBytes - ranges.front().length >= lag) {
        Hand(ranges.front(), true, path, file);
        rangeBytes -= ranges.front().length;
        ranges.pop_front();
    }
    uint64_t after = rangeBytes;
    for (CRange& range : ranges) {
        after -= range.length;
        if (after < lag / 2) {
            break;
        }
        if (!range.started) {
            Hand(range, false, path, file);
            range.started = true;
        }
    }
}

void CWriteBehind::Hand(const CRange& range, bool wait, const LocalFile& path, std::FILE* file) {
    std::FILE* through = file;
    if (range.path != path) {
        // A file written earlier: any stream of it will do.
        through = files.Open(range.path, "rb");
        if (!through) {
            return;
        }
    }
    if (wait) {
        files.AwaitWriteBack(through, range.offset, range.length);
    } else {
        files.StartWriteBack(through, range.offset, range.length);
    }
    if (through != file) {
        files.Close(through);
    }
}
