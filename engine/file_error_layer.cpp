#include "file_error_layer.h"

#include <cerrno>

namespace {

bool IsNull(std::FILE* file) {
    return file == nullptr;
}

bool IsFalse(bool result) {
    return !result;
}

// A refusal to make a folder, as opposed to one that is there already.
bool RefusesFolder(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
#ifdef EDQUOT // no disk quotas in the Windows C library
    case EDQUOT:
#endif
        return true;
    default:
        return false;
    }
}

} // namespace

template <typename Result, typename Call>
Result CFileErrorLayer::Noted(Call call, bool (*failedResult)(Result)) {
    errno = 0;
    const Result result = call();
    if (failedResult(result)) {
        Note(errno);
    }
    return result;
}

void CFileErrorLayer::Note(int error) {
    std::lock_guard guard(lock);
    lastError = error == ENOENT && directoryError != 0 ? directoryError : error;
}

bool CFileErrorLayer::Exists(const LocalFile& path) {
    return inner.Exists(path); // a missing file is no failure
}

std::FILE* CFileErrorLayer::Open(const LocalFile& path, const char* mode) {
    return Noted<std::FILE*>([&] { return inner.Open(path, mode); }, IsNull);
}

bool CFileErrorLayer::Seek(std::FILE* file, uint64_t offset) {
    return Noted<bool>([&] { return inner.Seek(file, offset); }, IsFalse);
}

bool CFileErrorLayer::Length(std::FILE* file, uint64_t& length) {
    return Noted<bool>([&] { return inner.Length(file, length); }, IsFalse);
}

size_t CFileErrorLayer::Read(std::FILE* file, void* data, size_t size) {
    return inner.Read(file, data, size); // short at a file's end: no failure
}

size_t CFileErrorLayer::ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) {
    return inner.ReadAt(file, offset, data, size); // short at a file's end: no failure
}

MappedHash CFileErrorLayer::HashAt(std::FILE* file, uint64_t offset, size_t size, CMd5Stream& md5) {
    return inner.HashAt(file, offset, size, md5); // short at a file's end: no failure
}

void CFileErrorLayer::WillRead(std::FILE* file, uint64_t offset, uint64_t length) {
    inner.WillRead(file, offset, length);
}

size_t CFileErrorLayer::Write(std::FILE* file, const void* data, size_t size) {
    errno = 0;
    const size_t written = inner.Write(file, data, size);
    if (written != size) {
        Note(errno);
    }
    return written;
}

bool CFileErrorLayer::Close(std::FILE* file) {
    return Noted<bool>([&] { return inner.Close(file); }, IsFalse);
}

AllocateResult CFileErrorLayer::Allocate(std::FILE* file, uint64_t length) {
    errno = 0;
    const AllocateResult result = inner.Allocate(file, length);
    if (result == AllocateResult::Failed) {
        Note(errno);
    }
    return result;
}

void CFileErrorLayer::ClearReadOnly(const LocalFile& path) {
    inner.ClearReadOnly(path);
}

bool CFileErrorLayer::Truncate(const LocalFile& path, uint64_t length) {
    return Noted<bool>([&] { return inner.Truncate(path, length); }, IsFalse);
}

std::FILE* CFileErrorLayer::OpenTemporary(const LocalFile& directory) {
    return Noted<std::FILE*>([&] { return inner.OpenTemporary(directory); }, IsNull);
}

void CFileErrorLayer::CreateDirectories(const LocalFile& path) {
    // Errors are not reported here; one that refuses a folder is kept for the
    // open that will then find nothing.
    errno = 0;
    inner.CreateDirectories(path);
    const int error = errno;
    std::lock_guard guard(lock);
    directoryError = RefusesFolder(error) ? error : 0;
}

bool CFileErrorLayer::FreeSpace(const std::string& folder, uint64_t& bytes) {
    return inner.FreeSpace(folder, bytes);
}

void CFileErrorLayer::Clear() {
    std::lock_guard guard(lock);
    lastError = 0;
    directoryError = 0;
}

int CFileErrorLayer::LastError() {
    std::lock_guard guard(lock);
    return lastError;
}
