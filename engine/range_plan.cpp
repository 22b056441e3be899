#include "range_plan.h"

#include <algorithm>

namespace {

// A request shorter than this is made only for the last pieces of a file.
constexpr uint64_t kLeastRunBytes = 8ull << 20;

} // namespace

size_t CoalescedRun(const std::deque<PieceRecord>& pieces, size_t next, uint64_t budget,
                    unsigned window, uint64_t unasked) {
    if (next >= pieces.size()) {
        return 0;
    }
    const uint64_t share = unasked / std::max(1u, window);
    const uint64_t wanted = std::min(budget, std::max(share, kLeastRunBytes));
    size_t count = 1;
    uint64_t bytes = PieceLength(pieces[next]);
    while (next + count < pieces.size()) {
        const PieceRecord& before = pieces[next + count - 1];
        const PieceRecord& piece = pieces[next + count];
        // Only non-empty pieces that follow each other make one closed range.
        if (PieceLength(before) == 0 || PieceLength(piece) == 0 || piece.first != before.last + 1 ||
            bytes + PieceLength(piece) > wanted) {
            break;
        }
        bytes += PieceLength(piece);
        ++count;
    }
    return count;
}
