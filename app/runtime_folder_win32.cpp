#include "runtime_folder.h"

#include "text.h"

#include <string>

#include <windows.h>

namespace {

using TempPathCall = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W where the system has it (a system process then gets a folder
// of its own), GetTempPathW elsewhere; both answer the user's folder.
TempPathCall TempPathFunction() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC newer = kernel ? ::GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    return newer ? reinterpret_cast<TempPathCall>(reinterpret_cast<void*>(newer)) : ::GetTempPathW;
}

} // namespace

std::string PrivateRuntimeFolder(std::string* whyNone) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = TempPathFunction()(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        if (whyNone) {
            *whyNone = "the system names no temporary folder for this user";
        }
        return {};
    }
    return Utf16ToUtf8(std::u16string(buffer, buffer + length));
}
