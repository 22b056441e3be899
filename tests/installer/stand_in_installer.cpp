// Takes the game installer's place in the Windows tests: notes that it ran,
// and in which folder, in "installer-ran.txt" of its current folder.
#include <string>

#include <windows.h>

int main() {
    wchar_t folder[MAX_PATH * 4];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    if (length == 0 || length >= MAX_PATH * 4) {
        return 1;
    }
    const std::wstring record = std::wstring(folder, length) + L"\\installer-ran.txt";
    const HANDLE file = ::CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, folder, length * sizeof(wchar_t), &written, nullptr);
    ::CloseHandle(file);
    return ok ? 0 : 1;
}
