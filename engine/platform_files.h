#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A manifest name with every backslash turned into '/', as both the local
// path and the file URL use it.
std::u16string SlashedName(const std::u16string& name);

// Local path of a manifest name: folder + the slashed name, as UTF-8. The
// folder is taken as it stands (a backslash is an ordinary character in it).
std::string LocalPath(const std::u16string& folder, const std::u16string& name);

// The folder part of a local path: everything up to and including its last '/'
// (empty when there is none).
std::string DirectoryPart(const std::string& path);

// The file operations of the check and the download phases. Positions are
// 64-bit, so files up to the 4 GiB limit of the manifest work. Tests install a
// derived layer to fail an open or a write where no real fault can be made.
class CFileLayer {
public:
    virtual ~CFileLayer() = default;

    // Whether anything, a directory included, exists at path.
    virtual bool Exists(const std::string& path);
    // stdio open with mode "rb", "ab" or "r+b". A present path that is not a
    // regular file cannot be opened. "rb" and "r+b" streams are unbuffered:
    // each piece moves in one read or write straight from the caller's buffer;
    // "ab" streams gather small appends in a large buffer.
    virtual std::FILE* Open(const std::string& path, const char* mode);
    // Absolute position from the start.
    virtual bool Seek(std::FILE* file, uint64_t offset);
    // Length of the open file; the position is left at its end.
    virtual bool Length(std::FILE* file, uint64_t& length);
    virtual size_t Read(std::FILE* file, void* data, size_t size);
    virtual size_t Write(std::FILE* file, const void* data, size_t size);
    // False when buffered data could not be stored or the close failed.
    virtual bool Close(std::FILE* file);
    // Adds the owner's write bit when it is missing and keeps the other bits.
    virtual void ClearReadOnly(const std::string& path);
    // Cuts an existing regular file to length.
    virtual bool Truncate(const std::string& path, uint64_t length);
    // Creates the folder and every missing level above it; errors are ignored.
    virtual void CreateDirectories(const std::string& path);
};

// The layer in use: the real one unless a test installed its own.
CFileLayer& FileLayer();
// nullptr restores the real layer. Call only while no job runs.
void SetFileLayer(CFileLayer* layer);
