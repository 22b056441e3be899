#include "folder_system.h"

#include "wide_text_win32.h"

#include <windows.h>

#include <array>
#include <string>

// The remembered folder: the value "download" of the current user's key
// SOFTWARE\Brimlo\Korvath, the settings' place for Brimlo's Korvath.

namespace {

constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Brimlo\\Korvath";
constexpr wchar_t kRememberedValue[] = L"download";
// UTF-16 units the value may take, its terminating 0 included.
constexpr size_t kValueUnits = 259;

class CRegistryKey {
public:
    CRegistryKey() = default;
    ~CRegistryKey() {
        if (key) {
            ::RegCloseKey(key);
        }
    }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    HKEY key = nullptr;
};

} // namespace

std::optional<std::u16string> ReadRememberedFolder() {
    CRegistryKey settings;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &settings.key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::array<wchar_t, kValueUnits + 1> buffer{}; // one 0 more, past what the value can fill
    DWORD type = REG_NONE;
    DWORD bytes = kValueUnits * sizeof(wchar_t);
    if (::RegQueryValueExW(settings.key, kRememberedValue, nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS) {
        return std::nullopt; // missing, or larger than the buffer
    }
    // An expandable string is taken literally.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(wchar_t) != 0) {
        return std::nullopt;
    }
    const size_t units = bytes / sizeof(wchar_t);
    if (units > 0 && buffer[units - 1] != L'\0') {
        return std::nullopt;
    }
    return FromWide(buffer.data());
}

void WriteRememberedFolder(const std::u16string& folder) {
    if (folder.size() >= MAXDWORD / sizeof(wchar_t)) {
        return;
    }
    CRegistryKey settings;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &settings.key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // The text with its terminating 0. A failed write leaves the older value.
    ::RegSetValueExW(settings.key, kRememberedValue, 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}
