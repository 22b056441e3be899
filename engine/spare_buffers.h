#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Piece buffers kept for the next pieces once theirs are written, so that a
// download does not hand large blocks back and forth with the allocator
// (whose free lists may keep them past the budget) nor fault fresh pages in
// for every piece. The blocks kept and the blocks of the pieces in memory
// (charged) stay within the budget together.
class CSpareBuffers {
public:
    explicit CSpareBuffers(uint64_t budget) : budget(budget) {}

    // The block a piece of size bytes takes: whole pages with room for a byte
    // more (the last piece of a range takes one more), so that the pieces of
    // one size share their blocks.
    static size_t BlockFor(size_t size);

    // Gives buffer (empty) the block for size bytes: a kept one of about
    // that size if there is one, else a new one, once enough kept ones are
    // let go for charged (which counts this piece) and them to fit the budget.
    // Throws std::bad_alloc when there is no memory for it.
    void Take(std::vector<char>& buffer, size_t size, uint64_t charged);
    // Keeps buffer's block for a later Take when it fits beside charged
    // (the pieces still in memory); buffer is left empty either way.
    void Give(std::vector<char>& buffer, uint64_t charged);

    uint64_t Kept() const { return kept; }

private:
    uint64_t budget;
    uint64_t kept = 0; // bytes of the blocks in spares
    std::vector<std::vector<char>> spares;
};
