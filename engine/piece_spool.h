#pragma once

#include "md5.h"
#include "platform_files.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// A piece too large for the memory budget: its bytes go into an unnamed
// temporary file on the save folder's file system, through one block of
// kBlock bytes, and are hashed on their way in. Once verified, the piece is
// copied into place through the same block. The temporary file is gone when
// the spool ends.
class CPieceSpool {
public:
    static constexpr size_t kBlock = size_t{1} << 20;

    // The temporary file is made in directory; Ready says whether it could be.
    CPieceSpool(CFileLayer& files, const LocalFile& directory);
    ~CPieceSpool();
    CPieceSpool(const CPieceSpool&) = delete;
    CPieceSpool& operator=(const CPieceSpool&) = delete;

    // Whether the file and the block are there and every write so far went in.
    bool Ready() const { return file && block && healthy; }
    // Bytes appended so far.
    uint64_t Size() const { return size; }
    // Appends the bytes; false once they cannot be stored.
    bool Append(const char* data, size_t length);
    // Stores what the block still holds and returns the MD5 of every byte
    // appended, as Md5Hex writes it; empty (matching no digest) when a write
    // failed.
    std::u16string Finish();
    // Copies the bytes into target from offset on, calling written (when
    // set) with the offset and length of each block written. False when a
    // read or a write falls short.
    bool CopyTo(std::FILE* target, uint64_t offset,
                const std::function<void(uint64_t offset, uint64_t length)>& written);

private:
    bool Store();

    CFileLayer& files;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> block;
    size_t held = 0; // bytes in block not yet stored
    uint64_t size = 0;
    bool healthy = true;
    CMd5Stream digest;
};
