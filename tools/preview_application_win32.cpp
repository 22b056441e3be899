/*
 * Serves the preview straight from the Windows API. Platform stays empty, both browser setup steps
 * run back to back, and the arguments come from the process's command line instead of argv.
 */
#include "preview_application.h"

#include "browser_setup.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

struct CPreviewApplication::Platform {};

CPreviewApplication::CPreviewApplication(int&, char**, bool panes)
    : platform(std::make_unique<Platform>()) {
    if (panes) {
        RegisterBrowserSchemes();
        InstallBrowserPanes();
    }
}

CPreviewApplication::~CPreviewApplication() = default;

std::vector<std::u16string> CPreviewApplication::Arguments() const {
    // The wide command line: the narrow one is in the system's code page.
    std::vector<std::u16string> arguments;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; words && i < count; ++i) {
        arguments.emplace_back(words[i], words[i] + wcslen(words[i]));
    }
    // One call frees the pointers and strings together; the words are already copied.
    LocalFree(words);
    return arguments;
}

std::u16string CPreviewApplication::HomeFolder() const {
    wchar_t* path = nullptr;
    std::u16string home;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path) {
        home.assign(path, path + wcslen(path));
    }
    // Needed after failure too, when home stays empty.
    CoTaskMemFree(path);
    return home;
}
