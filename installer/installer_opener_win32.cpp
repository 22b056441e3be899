#include "installer_opener.h"

#include "platform_beneath_win32.h"

#include <string>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

bool OpenWithDesktop(const CInstallerFile& file, const InstallerPolicy&) {
    // The shell's verbs may need COM on the calling thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring path = WideText(file.Utf8Path());
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof(start);
    // No message box on failure (it would wait for a click nobody gives), and
    // done before the call returns, while the gate still holds the file.
    start.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    start.lpVerb = nullptr; // the default verb; an installer that needs elevation gets it
    start.lpFile = path.c_str();
    start.lpDirectory = nullptr; // the current folder, the save folder
    start.nShow = SW_SHOW;
    const bool started = ::ShellExecuteExW(&start) != FALSE;
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return started;
}
