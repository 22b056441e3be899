/*
 * Shows the shell's folder picker and returns the picked path as UTF-16. One call starts COM,
 * creates the dialog, sets options and start folder, shows it and reads the result; a dialog that
 * cannot be created ends as an empty string, just like a cancel. The COM scope is declared first
 * so that it is destroyed last, after the dialog has been released.
 */
#include "folder_browser.h"

#include "wide_text_win32.h"
#include "window_handle_win32.h"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <memory>

namespace {

struct ComRelease {
    // unique_ptr calls its deleter only for a non-null pointer, so no check is needed here.
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T> using ComPointer = std::unique_ptr<T, ComRelease>;

// COM on this thread for one call, when the program has not started it here.
class CComScope {
public:
    // S_FALSE, meaning COM already runs here in this mode, also counts as success and must be
    // balanced by CoUninitialize. RPC_E_CHANGED_MODE is a failure: the thread keeps its COM as it
    // was, and the destructor leaves it alone.
    CComScope()
        : started(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~CComScope() {
        if (started) {
            ::CoUninitialize();
        }
    }
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;

private:
    bool started;
};

std::u16string ChosenPath(IFileOpenDialog& dialog) {
    IShellItem* chosen = nullptr;
    if (FAILED(dialog.GetResult(&chosen))) {
        return std::u16string();
    }
    const ComPointer<IShellItem> item(chosen);
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return std::u16string();
    }
    // GetDisplayName allocated the path, so it is copied before being freed.
    std::u16string folder = FromWide(path);
    ::CoTaskMemFree(path);
    return folder;
}

} // namespace

std::u16string BrowseForFolder(WindowHandle owner, const std::u16string& title,
                               const std::u16string& start) {
    const CComScope com;
    IFileOpenDialog* created = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&created)))) {
        return std::u16string();
    }
    const ComPointer<IFileOpenDialog> dialog(created);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The current folder is the save folder: the dialog must leave it alone.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOCHANGEDIR);
    dialog->SetTitle(Wide(title));
    IShellItem* startItem = nullptr;
    if (!start.empty() &&
        SUCCEEDED(::SHCreateItemFromParsingName(Wide(start), nullptr, IID_PPV_ARGS(&startItem)))) {
        dialog->SetFolder(startItem);
        startItem->Release();
    }
    if (FAILED(dialog->Show(ToHwnd(owner)))) {
        return std::u16string(); // cancelled
    }
    const std::u16string folder = ChosenPath(*dialog);
    if (folder.empty()) {
        // A place without a path in the file system.
        ::MessageBoxW(ToHwnd(owner), Wide(u"出错了！"), L"", MB_OK);
    }
    return folder;
}
