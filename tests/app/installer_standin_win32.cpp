// Stands in for the game's installer in the tests and the demo on Windows:
// signed as ZELK_Installer.exe, it notes that it was started, and from where,
// and shows a small window for a few seconds.
//
// The note (UTF-8, two lines: its own path, the current folder) goes to the
// file KORVATH_STANDIN_RECORD names, or beside the program as
// ZELK_Installer.started. KORVATH_STANDIN_SECONDS (default 8) is how long the
// window stays; 0 shows none.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

constexpr UINT_PTR kCloseTimer = 1;

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so no terminating zero is counted or written. Empty text
// measures 0 and gives an empty string.
std::string Utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                        length, nullptr, nullptr);
    return bytes;
}

std::wstring Variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    // Unset, empty and too long all come back as an empty string. For a value that does not fit,
    // the call returns the size it needs, so length is then no count of characters in the buffer.
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

bool Record() {
    wchar_t self[32768];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, 32768);
    wchar_t folder[32768];
    const DWORD folderLength = GetCurrentDirectoryW(32768, folder);
    if (selfLength == 0 || folderLength == 0) {
        return false;
    }
    std::wstring target = Variable(L"KORVATH_STANDIN_RECORD");
    if (target.empty()) {
        target.assign(self, selfLength);
        // Keeps everything up to and including the last backslash: C:\demo\ZELK_Installer.exe
        // gives C:\demo\ZELK_Installer.started.
        target = target.substr(0, target.find_last_of(L'\\') + 1) + L"ZELK_Installer.started";
    }
    const std::string note = Utf8(std::wstring(self, selfLength)) + "\n" +
                             Utf8(std::wstring(folder, folderLength)) + "\n";
    // An earlier note is replaced, not added to. The share mode 0 keeps other processes from
    // opening the note until the handle is closed.
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, nullptr) &&
        written == note.size();
    CloseHandle(file);
    return ok;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        // Destroying the window sends WM_DESTROY, which posts the quit message that ends the loop
        // in ShowFor. Closing the window by hand arrives at the same place through DefWindowProcW.
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void ShowFor(int seconds, HINSTANCE instance) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = L"KorvathInstallerStandIn";
    RegisterClassW(&windowClass);
    const int width = 520;
    const int height = 110;
    HWND window = CreateWindowExW(
        0, windowClass.lpszClassName, L"ZELK_Installer.exe", WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
        (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
        width, height, nullptr, nullptr, instance, nullptr);
    if (!window) {
        // Without a window no quit message would ever come, and the loop below would wait forever.
        return;
    }
    CreateWindowExW(0, L"STATIC",
                    L"ZELK_Installer.exe started (the demo's stand-in for the game's installer)",
                    WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 25, width - 30, 40, window, nullptr,
                    instance, nullptr);
    // The timer counts in milliseconds: the default of 8 seconds becomes 8000.
    SetTimer(window, kCloseTimer, static_cast<UINT>(seconds) * 1000, nullptr);
    MSG message;
    // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The note is written before any window shows, and a failure to write it ends the program with
    // code 1 and no window.
    if (!Record()) {
        return 1;
    }
    const std::wstring seconds = Variable(L"KORVATH_STANDIN_SECONDS");
    // Text that is not a number becomes 0 in _wtoi, and so shows no window, as a negative number
    // does.
    const int shown = seconds.empty() ? 8 : _wtoi(seconds.c_str());
    if (shown > 0) {
        ShowFor(shown, instance);
    }
    return 0;
}
