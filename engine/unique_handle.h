#pragma once

#include <windows.h>

// Owns one Win32 handle and closes it when it goes. Closing keeps the last
// error, so a failure can be reported after the handles of the way are gone.
class CUniqueHandle {
public:
    CUniqueHandle() = default;
    explicit CUniqueHandle(HANDLE handle) : handle(handle) {}
    ~CUniqueHandle() { Reset(); }
    CUniqueHandle(CUniqueHandle&& other) noexcept : handle(other.Release()) {}
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;

    HANDLE Get() const { return handle; }
    explicit operator bool() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    HANDLE Release() {
        const HANDLE owned = handle;
        handle = INVALID_HANDLE_VALUE;
        return owned;
    }
    void Reset(HANDLE replacement = INVALID_HANDLE_VALUE) {
        if (*this) {
            const DWORD saved = ::GetLastError();
            ::CloseHandle(handle);
            ::SetLastError(saved);
        }
        handle = replacement;
    }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};
