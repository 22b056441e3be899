#include "instance_lock.h"

#include "platform_beneath_win32.h"

#include <cstdint>
#include <string>

#include <windows.h>

namespace {

// Every access right, generic and specific, as the lock file has always been
// opened, so that copies of every build exclude one another.
constexpr DWORD kAllAccess = 0x101F01FF;

} // namespace

int OpenInstanceLock(const std::string& folder) {
    // "%s\%s": the folder ends with a backslash already, and the doubled one
    // names the same file.
    const std::wstring path = WideText(folder) + L"\\" + WideText(kInstanceLockName);
    // A file left without a holder goes; one a running copy holds cannot be
    // deleted, and creating it again below then fails.
    ::DeleteFileW(path.c_str());
    const HANDLE file =
        ::CreateFileW(path.c_str(), kAllAccess, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // Kernel handles keep their meaning in 32 bits (sign-extended back).
    return static_cast<int>(reinterpret_cast<intptr_t>(file));
}

void CloseInstanceLock(int lock) {
    if (lock != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(lock)));
    }
}
