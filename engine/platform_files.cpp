#include "platform_files.h"

#include "text.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_map>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr size_t kAppendBuffer = 256 * 1024;

// setvbuf ignores the size unless it is handed the buffer itself, so each
// append stream gets one of its own, freed when the stream is closed.
std::mutex gAppendBuffersLock;
std::unordered_map<std::FILE*, std::unique_ptr<char[]>> gAppendBuffers;

void GiveAppendBuffer(std::FILE* file) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kAppendBuffer]);
    if (!buffer) {
        return; // the default buffer still works
    }
    std::lock_guard<std::mutex> guard(gAppendBuffersLock);
    try {
        std::unique_ptr<char[]>& slot = gAppendBuffers[file];
        if (std::setvbuf(file, buffer.get(), _IOFBF, kAppendBuffer) == 0) {
            slot = std::move(buffer);
        } else {
            gAppendBuffers.erase(file);
        }
    } catch (const std::bad_alloc&) {
        // No room to record it: keep the default buffer.
    }
}

CFileLayer gRealLayer;
std::atomic<CFileLayer*> gLayer{&gRealLayer};

bool StatPath(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::u16string SlashedName(const std::u16string& name) {
    std::u16string slashed = name;
    for (char16_t& c : slashed) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    return slashed;
}

std::string LocalPath(const std::u16string& folder, const std::u16string& name) {
    return Utf16ToUtf8(folder + SlashedName(name));
}

std::string DirectoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool CFileLayer::Exists(const std::string& path) {
    struct stat info;
    return StatPath(path, info);
}

std::FILE* CFileLayer::Open(const std::string& path, const char* mode) {
    // fopen() succeeds on a directory here; refuse it, as the Windows layer does.
    struct stat info;
    if (StatPath(path, info) && !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file) {
        // Appends come as many small blocks of zeros: gather them into large
        // writes. Pieces are read and written whole, with no copy in between.
        if (mode[0] == 'a') {
            GiveAppendBuffer(file);
        } else {
            std::setvbuf(file, nullptr, _IONBF, 0);
        }
    }
    return file;
}

bool CFileLayer::Seek(std::FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool CFileLayer::Length(std::FILE* file, uint64_t& length) {
    if (::fseeko(file, 0, SEEK_END) != 0) {
        return false;
    }
    const off_t end = ::ftello(file);
    if (end < 0) {
        return false;
    }
    length = static_cast<uint64_t>(end);
    return true;
}

size_t CFileLayer::Read(std::FILE* file, void* data, size_t size) {
    return std::fread(data, 1, size, file);
}

size_t CFileLayer::Write(std::FILE* file, const void* data, size_t size) {
    return std::fwrite(data, 1, size, file);
}

bool CFileLayer::Close(std::FILE* file) {
    // The stream's own buffer must outlive fclose, which flushes from it.
    std::unique_ptr<char[]> buffer;
    {
        std::lock_guard<std::mutex> guard(gAppendBuffersLock);
        const auto found = gAppendBuffers.find(file);
        if (found != gAppendBuffers.end()) {
            buffer = std::move(found->second);
            gAppendBuffers.erase(found);
        }
    }
    return std::fclose(file) == 0;
}

void CFileLayer::ClearReadOnly(const std::string& path) {
    struct stat info;
    if (StatPath(path, info) && (info.st_mode & S_IWUSR) == 0) {
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
}

bool CFileLayer::Truncate(const std::string& path, uint64_t length) {
    struct stat info;
    if (!StatPath(path, info) || !S_ISREG(info.st_mode) ||
        length > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

void CFileLayer::CreateDirectories(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
}

CFileLayer& FileLayer() {
    return *gLayer.load();
}

void SetFileLayer(CFileLayer* layer) {
    gLayer.store(layer ? layer : &gRealLayer);
}
