/*
 * Makes symbolic links on Windows, and refuses those meant to belong to another user.
 */
#include "download_test_support.h"

#include <windows.h>

bool MakeLink(const std::filesystem::path& link, const std::string& target, bool planted) {
    // A link owned by another user needs a privilege the tests do not have.
    if (planted) {
        return false;
    }
    std::filesystem::create_directories(link.parent_path());
    // char8_t makes the path read these bytes as UTF-8, not in the system's code page.
    std::u8string text(target.begin(), target.end());
    std::filesystem::path targetPath(text);
    targetPath.make_preferred();
    // Windows fixes the kind of link when it is made, so the target is looked up first, a relative
    // one from the link's folder.
    const std::filesystem::path resolved =
        targetPath.is_absolute() ? targetPath : link.parent_path() / targetPath;
    std::error_code error;
    const DWORD kind =
        std::filesystem::is_directory(resolved, error) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    return ::CreateSymbolicLinkW(link.c_str(), targetPath.c_str(),
                                 kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}
