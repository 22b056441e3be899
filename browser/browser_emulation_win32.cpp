/*
 * Cuts the executable's file name from its full path and stores the browser mode under that name
 * in the registry; a failed path lookup travels up as an empty string and ends as false.
 */
#include "browser_emulation.h"

#include <windows.h>

#include <vector>

std::wstring ExecutablePath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A result equal to the buffer size means a truncated path: 260 returned for 260
        // characters leads to a retry with 520.
        if (length < path.size()) {
            return std::wstring(path.data(), length);
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ExecutableFileName() {
    const std::wstring full = ExecutablePath();
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

bool SetBrowserEmulation() {
    const std::wstring name = ExecutableFileName();
    // An empty value name would set the key's default value instead.
    if (name.empty()) {
        return false;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kBrowserEmulationKey, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD mode = kBrowserEmulationMode;
    const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&mode), sizeof mode);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}
