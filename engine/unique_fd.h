#pragma once

#include <cerrno>

#include <unistd.h>

// Owns one file descriptor and closes it when it goes. Closing keeps errno,
// so a failure can be reported after the descriptors of the way are gone.
class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : fd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    int Release() {
        const int owned = fd;
        fd = -1;
        return owned;
    }
    void Reset(int replacement = -1) {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
        fd = replacement;
    }

private:
    int fd = -1;
};
