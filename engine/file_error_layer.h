#pragma once

#include "platform_files.h"

#include <mutex>

// A file layer that hands every call on to another (each virtual of
// CFileLayer must be handed on here, or the job would bypass its layer) and notes the errno of the
// last call that failed, so that a step which fails can tell why. A folder
// the directory creation could not make is kept apart: when a later open then
// finds no such file, that refusal is the cause.
class CFileErrorLayer : public CFileLayer {
public:
    explicit CFileErrorLayer(CFileLayer& inner) : inner(inner) {}

    bool Exists(const LocalFile& path) override;
    std::FILE* Open(const LocalFile& path, const char* mode) override;
    bool Seek(std::FILE* file, uint64_t offset) override;
    bool Length(std::FILE* file, uint64_t& length) override;
    size_t Read(std::FILE* file, void* data, size_t size) override;
    size_t ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) override;
    MappedHash HashAt(std::FILE* file, uint64_t offset, size_t size, CMd5Stream& md5) override;
    void WillRead(std::FILE* file, uint64_t offset, uint64_t length) override;
    size_t Write(std::FILE* file, const void* data, size_t size) override;
    bool Close(std::FILE* file) override;
    AllocateResult Allocate(std::FILE* file, uint64_t length) override;
    void ClearReadOnly(const LocalFile& path) override;
    bool Truncate(const LocalFile& path, uint64_t length) override;
    std::FILE* OpenTemporary(const LocalFile& directory) override;
    void CreateDirectories(const LocalFile& path) override;
    // Not a file operation that fails a step: nothing is noted.
    bool FreeSpace(const std::string& folder, uint64_t& bytes) override;

    // Forgets what was noted, at the start of a step.
    void Clear();
    // The errno of the last failed call (0: none failed, or it told none).
    int LastError();

private:
    // Clears errno before a call and notes it when the call failed.
    template <typename Result, typename Call> Result Noted(Call call, bool (*failed)(Result));
    void Note(int error);

    CFileLayer& inner;
    std::mutex lock;
    int lastError = 0;
    int directoryError = 0;
};
