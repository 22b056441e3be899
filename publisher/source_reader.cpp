/*
 * Builds exact-size reads and the end-of-file test on ReadSomeAt, which each platform supplies.
 * Sequential reads advance position, while ReadAt and HashAt raise the shared atomic reached.
 * AtEnd combines the two, so it belongs after the reads have finished.
 */
#include "source_reader.h"

#include <algorithm>

bool CSourceReader::ReadFully(uint64_t offset, void* data, size_t size, std::string& error) {
    auto* cursor = static_cast<char*>(data);
    // One call may return less than asked: for 100 bytes at 0, a read of 60 is followed by one of
    // 40 at 60.
    while (size > 0) {
        const long long got = ReadSomeAt(offset, cursor, size, error);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            error = "the file became shorter while it was read";
            return false;
        }
        cursor += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool CSourceReader::Read(void* data, size_t size, std::string& error) {
    if (!ReadFully(position, data, size, error)) {
        return false;
    }
    // Moves only after a full read, so a failed one leaves position as it was.
    position += size;
    return true;
}

bool CSourceReader::ReadAt(uint64_t offset, void* data, size_t size, std::string& error) {
    if (!ReadFully(offset, data, size, error)) {
        return false;
    }
    Reached(offset + size);
    return true;
}

void CSourceReader::Reached(uint64_t end) {
    uint64_t furthest = reached.load(std::memory_order_relaxed);
    // A failed exchange reloads furthest, so the loop stops once another thread has stored an
    // equal or larger end; reached never moves back here.
    while (furthest < end &&
           !reached.compare_exchange_weak(furthest, end, std::memory_order_relaxed)) {
    }
}

MappedHash CSourceReader::HashAt(uint64_t offset, size_t size, CMd5Stream& md5) {
    const MappedHash result = HashMapped(fd, offset, size, md5);
    if (result == MappedHash::Done) {
        Reached(offset + size);
    }
    return result;
}

bool CSourceReader::AtEnd(std::string& error) {
    char extra;
    // Probes one byte past the furthest read; getting none means the end.
    const uint64_t end = std::max(position, reached.load(std::memory_order_relaxed));
    const long long got = ReadSomeAt(end, &extra, 1, error);
    if (got < 0) {
        return false;
    }
    if (got > 0) {
        error = "the file became longer while it was read";
        return false;
    }
    return true;
}
