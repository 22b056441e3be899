/*
 * Recycles buffers by block size: Give parks an emptied buffer in spares, and Take hands it to a
 * later piece needing the same block. kept must follow every change to spares, as both budget
 * checks rely on it.
 */
#include "spare_buffers.h"

#include <exception>
#include <utility>

namespace {

constexpr size_t kPage = 4096;

} // namespace

size_t CSpareBuffers::BlockFor(size_t size) {
    // Rounds up past size even when it is a whole number of pages: 4095 gives 4096, but 4096 gives
    // 8192.
    return (size / kPage + 1) * kPage;
}

void CSpareBuffers::Take(std::vector<char>& buffer, size_t size, uint64_t charged) {
    buffer.clear();
    for (size_t i = 0; i < spares.size(); ++i) {
        const size_t capacity = spares[i].capacity();
        if (capacity == BlockFor(size)) {
            buffer.swap(spares[i]);
            kept -= capacity;
            // After the swap this slot holds the caller's old block, which the erase frees.
            spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
    while (!spares.empty() && kept + charged > budget) {
        kept -= spares.back().capacity();
        spares.pop_back();
    }
    buffer.reserve(BlockFor(size));
}

void CSpareBuffers::Give(std::vector<char>& buffer, uint64_t charged) {
    const size_t capacity = buffer.capacity();
    buffer.clear();
    if (capacity > 0 && kept + capacity + charged <= budget) {
        try {
            // If this throws, kept is unchanged and buffer still owns its block, which the swap
            // below frees.
            spares.push_back(std::move(buffer));
            kept += capacity;
        } catch (const std::exception&) {
            // No room in the list: the block goes back to the allocator.
        }
    }
    // clear alone would keep the capacity; swapping with an empty vector gives it up.
    std::vector<char>().swap(buffer);
}
