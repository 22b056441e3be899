#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Piece buffers kept for the next pieces once theirs are written, so that a
// download does not hand large blocks back and forth with the allocator
// (whose free lists may keep them past the budget) nor fault fresh pages in
// for every piece. The blocks kept and the bytes charged to pieces in memory
// stay within the budget together.
class CSpareBuffers {
public:
    explicit CSpareBuffers(uint64_t budget) : budget(budget) {}

    // Gives buffer (empty) room for size bytes: a kept block of about that
    // size if there is one, else a new block, once enough kept ones are let go
    // for charged (which counts this piece) and them to fit the budget.
    // Throws std::bad_alloc when there is no memory for it.
    void Take(std::vector<char>& buffer, size_t size, uint64_t charged);
    // Keeps buffer's block for a later Take when it fits beside charged
    // (the pieces still in memory); buffer is left empty either way.
    void Give(std::vector<char>& buffer, uint64_t charged);

    // What the kept blocks weigh: their size less the page each has spare.
    uint64_t Kept() const { return kept; }

private:
    uint64_t budget;
    uint64_t kept = 0; // what the blocks in spares weigh against the budget
    std::vector<std::vector<char>> spares;
};
