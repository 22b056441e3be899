/*
 * Builds the folder-and-name pairs the file layer works on, and holds those of its stdio calls
 * that are the same on every platform. LocalPath slashes the name first, since DirectoryPart
 * splits at '/' alone.
 */
#include "platform_files.h"

#include "stream_buffers.h"
#include "text.h"

std::u16string SlashedName(const std::u16string& name) {
    std::u16string slashed = name;
    for (char16_t& c : slashed) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    return slashed;
}

LocalFile LocalPath(const std::u16string& folder, const std::u16string& name) {
    return {Utf16ToUtf8(folder), Utf16ToUtf8(SlashedName(name))};
}

LocalFile DirectoryPart(const LocalFile& path) {
    // "a/b.bin" gives "a/", and "b.bin" gives an empty name.
    const size_t slash = path.name.rfind('/');
    return {path.folder,
            slash == std::string::npos ? std::string() : path.name.substr(0, slash + 1)};
}

size_t CFileLayer::Read(std::FILE* file, void* data, size_t size) {
    // An item size of 1 makes the result a byte count, even after a short read.
    return std::fread(data, 1, size, file);
}

size_t CFileLayer::Write(std::FILE* file, const void* data, size_t size) {
    return std::fwrite(data, 1, size, file);
}

bool CFileLayer::Close(std::FILE* file) {
    // The stream's own buffer must outlive fclose, which flushes from it.
    const std::unique_ptr<char[]> buffer = TakeStreamBuffer(file);
    return std::fclose(file) == 0;
}

CFileLayer& RealFileLayer() {
    // Built on the first call, then shared by every caller.
    static CFileLayer layer;
    return layer;
}
