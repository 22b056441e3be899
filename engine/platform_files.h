#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mapped_read.h"

// A manifest name with every backslash turned into '/', as both the local
// path and the file URL use it.
std::u16string SlashedName(const std::u16string& name);

// A file below the save folder, as UTF-8: the folder as the user gave it and
// the slashed name beneath it. Together they read as the local path (folder +
// name); the file layer resolves name beneath folder.
struct LocalFile {
    std::string folder;
    std::string name;

    bool operator==(const LocalFile&) const = default;
};

// The local file of a manifest name in folder. The folder is taken as it
// stands (a backslash is an ordinary character in it).
LocalFile LocalPath(const std::u16string& folder, const std::u16string& name);

// The folder part of a local file: its name up to and including the last '/'
// (empty when there is none), in the same save folder.
LocalFile DirectoryPart(const LocalFile& path);

// How Allocate went.
enum class AllocateResult {
    Allocated,
    // The file system cannot allocate (or refused for another reason than
    // space): the caller writes the zeros itself.
    Unsupported,
    // No room (disk full, quota, file too large) or an I/O error.
    Failed,
};

// The file operations of the check and the download phases. Names are
// resolved beneath the save folder: a symbolic link below it is followed only
// when the user running the downloader owns it, and one that is not counts as
// a file that cannot be opened (the platform_beneath files). Positions are 64-bit, so
// files up to the 4 GiB limit of the manifest work. Tests hand a job a derived
// layer to fail an open or a write where no real fault can be made.
class CFileLayer {
public:
    virtual ~CFileLayer() = default;

    // Whether anything, a directory included, exists at path. A link that is
    // not followed, or one on the way to path, is something that exists.
    virtual bool Exists(const LocalFile& path);
    // stdio open with mode "rb", "ab" or "r+b". A present path that is not a
    // regular file cannot be opened. "rb" and "r+b" streams are unbuffered:
    // each piece moves in one read or write straight from the caller's buffer;
    // "ab" streams gather small appends in a large buffer.
    virtual std::FILE* Open(const LocalFile& path, const char* mode);
    // Absolute position from the start.
    virtual bool Seek(std::FILE* file, uint64_t offset);
    // Length of the open file; the position is left at its end.
    virtual bool Length(std::FILE* file, uint64_t& length);
    virtual size_t Read(std::FILE* file, void* data, size_t size);
    // Reads at offset without moving the stream (pread): an "rb" stream may be
    // read so from several threads at once. Returns the bytes delivered.
    virtual size_t ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size);
    // Feeds the size bytes at offset of an "rb" stream to md5 from where the
    // system holds them (a read-only mapping), with no copy; safe on several
    // threads at once. Unavailable when the file cannot be read so (md5 is
    // then spent, and the caller reads with ReadAt); Short when the file ends
    // before the last byte, as a cut file reads with ReadAt.
    virtual MappedHash HashAt(std::FILE* file, uint64_t offset, size_t size, CMd5Stream& md5);
    // A hint that the range will be read soon, so the disk can start on it;
    // may do nothing.
    virtual void WillRead(std::FILE* file, uint64_t offset, uint64_t length);
    virtual size_t Write(std::FILE* file, const void* data, size_t size);
    // False when buffered data could not be stored or the close failed.
    virtual bool Close(std::FILE* file);
    // Makes an open file length bytes long with the space taken at once
    // (fallocate; on Windows SetFileInformationByHandle, the allocation and
    // then the end of file): what lies past its old end reads as zeros, and a
    // full disk shows here rather than at a later write. A file already that
    // long is left alone.
    virtual AllocateResult Allocate(std::FILE* file, uint64_t length);
    // Adds the owner's write bit when it is missing and keeps the other bits
    // (on Windows: clears the read-only attribute).
    virtual void ClearReadOnly(const LocalFile& path);
    // Cuts an existing regular file to length.
    virtual bool Truncate(const LocalFile& path, uint64_t length);
    // An unnamed file open for reading and writing on the file system of the
    // directory path names beneath the save folder, gone once closed (on
    // Windows a temporary file there that is deleted on close). Unbuffered
    // like "r+b": each Write and ReadAt goes straight to the file. nullptr
    // when none can be made there.
    virtual std::FILE* OpenTemporary(const LocalFile& directory);
    // Creates the save folder as given, then every missing level of path
    // beneath it; errors are ignored, but one that refused the save folder
    // is left in errno.
    virtual void CreateDirectories(const LocalFile& path);
    // The bytes the running user may still store on the file system of
    // folder, or of its nearest existing parent when it does not exist yet;
    // false when that cannot be told.
    virtual bool FreeSpace(const std::string& folder, uint64_t& bytes);
};

// The real layer: a job's unless its options give another.
CFileLayer& RealFileLayer();
