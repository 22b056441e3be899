#include "spare_buffers.h"

#include <exception>
#include <utility>

namespace {

// Blocks are made in whole pages with room for a byte more than the piece
// (the last of a range takes one more), so that the pieces of one size share
// their blocks. Past that page a block holds no more than its pieces are charged.
constexpr size_t kPage = 4096;

size_t BlockFor(size_t size) {
    return (size / kPage + 1) * kPage;
}

uint64_t Weight(size_t capacity) {
    return capacity > kPage ? capacity - kPage : capacity;
}

} // namespace

void CSpareBuffers::Take(std::vector<char>& buffer, size_t size, uint64_t charged) {
    buffer.clear();
    // A block much larger than the piece would hold more than it is charged.
    for (size_t i = 0; i < spares.size(); ++i) {
        const size_t capacity = spares[i].capacity();
        if (capacity >= size && capacity - size <= size / 8 + kPage) {
            buffer.swap(spares[i]);
            kept -= Weight(capacity);
            spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
    while (!spares.empty() && kept + charged > budget) {
        kept -= Weight(spares.back().capacity());
        spares.pop_back();
    }
    buffer.reserve(BlockFor(size));
}

void CSpareBuffers::Give(std::vector<char>& buffer, uint64_t charged) {
    const size_t capacity = buffer.capacity();
    buffer.clear();
    if (capacity > 0 && kept + Weight(capacity) + charged <= budget) {
        try {
            spares.push_back(std::move(buffer));
            kept += Weight(capacity);
        } catch (const std::exception&) {
            // No room in the list: the block goes back to the allocator.
        }
    }
    std::vector<char>().swap(buffer);
}
