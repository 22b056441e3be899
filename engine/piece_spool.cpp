/*
 * Gathers a piece's bytes in one block, hashing them on arrival, and spills the block to a
 * temporary file each time it fills. Finish must come before CopyTo: it stores the partly filled
 * last block. CopyTo refuses while bytes are held, because it reuses the block as its read buffer.
 */
#include "piece_spool.h"

#include <algorithm>
#include <new>

CPieceSpool::CPieceSpool(CFileLayer& fileLayer, const LocalFile& directory) : files(fileLayer) {
    block.reset(new (std::nothrow) char[kBlock]);
    if (block) {
        file = files.OpenTemporary(directory);
    }
}

CPieceSpool::~CPieceSpool() {
    if (file) {
        files.Close(file);
    }
}

bool CPieceSpool::Store() {
    if (held == 0) {
        return true;
    }
    // size already counts the held bytes, so the block starts at size - held: after 2.5 MiB
    // appended, the last half goes to offset 2 MiB.
    const uint64_t at = size - held;
    // One failure sticks: healthy never becomes true again, so Ready turns false for good.
    healthy = healthy && files.Seek(file, at) && files.Write(file, block.get(), held) == held;
    held = 0;
    return healthy;
}

bool CPieceSpool::Append(const char* data, size_t length) {
    if (!Ready()) {
        return false;
    }
    digest.Update(data, length);
    while (length > 0) {
        const size_t n = std::min(length, kBlock - held);
        std::copy(data, data + n, block.get() + held);
        held += n;
        size += n;
        data += n;
        length -= n;
        if (held == kBlock && !Store()) {
            return false;
        }
    }
    return true;
}

std::u16string CPieceSpool::Finish() {
    const bool stored = Ready() && Store();
    std::u16string hex = digest.Finish();
    return stored ? hex : std::u16string();
}

bool CPieceSpool::CopyTo(std::FILE* target, uint64_t offset,
                         const std::function<void(uint64_t, uint64_t)>& written) {
    if (!Ready() || held != 0 || !files.Seek(target, offset)) {
        return false;
    }
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, kBlock));
        if (files.ReadAt(file, done, block.get(), n) != n ||
            files.Write(target, block.get(), n) != n) {
            return false;
        }
        if (written) {
            written(offset + done, n);
        }
        done += n;
    }
    return true;
}
