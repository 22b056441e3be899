#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What tells one version of a file from another.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The installer file as the gate holds it: opened once, never through a
// symbolic link, and compared by identity (device, inode, size and
// modification time) with what its path names later.
class CInstallerFile {
public:
    enum class Status { Opened, Missing, Link, NotRegularFile };

    // A relative path is taken from the current folder (made absolute here).
    explicit CInstallerFile(const std::u16string& path);
    ~CInstallerFile();
    CInstallerFile(const CInstallerFile&) = delete;
    CInstallerFile& operator=(const CInstallerFile&) = delete;

    Status OpenStatus() const { return status; }
    uint64_t Size() const { return identity.size; }
    // The absolute path in UTF-8, so that an opener can take it neither for
    // an option nor relative to a folder of its own; empty when the current
    // folder is unknown.
    const std::string& Utf8Path() const { return path; }
    // The open file for a platform's verifier: a descriptor, or a HANDLE
    // where the platform has them; -1 when not opened.
    intptr_t NativeHandle() const { return handle; }
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const;

    // The path still names the opened file itself, not a link to it, with the
    // size and modification time it had when it was opened.
    bool PathStillNamesIt() const;

private:
    std::string path;
    intptr_t handle = -1;
    Status status = Status::Missing;
    FileIdentity identity;
};
