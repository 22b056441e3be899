#include "platform_beneath_win32.h"

#include "platform_beneath.h"
#include "text.h"
#include "unique_handle.h"

#include <memory>
#include <new>
#include <vector>

#include <aclapi.h>

namespace {

// Tries at a name whose entry changes between two looks (a link comes or goes).
constexpr int kRaceAttempts = 3;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held components may be read and written through, but not renamed or removed.
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The token's information of one class, or nothing.
std::unique_ptr<BYTE[]> TokenInformation(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    CUniqueHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) {
        return nullptr;
    }
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size]);
    if (!data || !::GetTokenInformation(token, kind, data.get(), size, &size)) {
        return nullptr;
    }
    return data;
}

// Whether sid is the user running the downloader: the token's user, or the
// owner the token gives the files it makes (an administrators group when
// the program runs elevated).
bool IsUserSid(PSID sid) {
    static const std::unique_ptr<BYTE[]> user = TokenInformation(TokenUser);
    static const std::unique_ptr<BYTE[]> owner = TokenInformation(TokenOwner);
    if (user && ::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid)) {
        return true;
    }
    return owner && ::EqualSid(sid, reinterpret_cast<TOKEN_OWNER*>(owner.get())->Owner);
}

bool OwnedByUser(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool mine = owner && IsUserSid(owner);
    ::LocalFree(descriptor);
    return mine;
}

// Attributes of an open handle and whether it is a link (a symbolic link or
// a junction: a name-surrogate reparse point; other reparse points, such as
// cloud placeholders, are files like any other).
bool Attributes(HANDLE handle, DWORD& attributes, bool& link) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        return false;
    }
    attributes = info.FileAttributes;
    link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(info.ReparseTag);
    return true;
}

// Opens path, whose parent is held, as one component of the way. The entry
// itself is looked at first; a link is followed only when the rule allows
// it, and is then held open beside its target.
CUniqueHandle OpenComponent(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                            DWORD flags, std::vector<CUniqueHandle>& way) {
    for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
        CUniqueHandle entry(
            ::CreateFileW(path.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES, share,
                          nullptr, disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!entry) {
            return entry;
        }
        DWORD attributes = 0;
        bool link = false;
        if (!Attributes(entry.Get(), attributes, link)) {
            return CUniqueHandle();
        }
        if (!link) {
            return entry;
        }
        if (!OwnedByUser(entry.Get())) {
            ::SetLastError(kLinkRefused);
            return CUniqueHandle();
        }
        // Held without delete sharing, the link cannot be swapped before the
        // system follows it.
        CUniqueHandle held(::CreateFileW(
            path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareHeld, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        entry.Reset();
        if (!held || !Attributes(held.Get(), attributes, link) || !link ||
            !OwnedByUser(held.Get())) {
            continue; // changed since the first look
        }
        CUniqueHandle target(
            ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
        if (target) {
            way.push_back(std::move(held));
        }
        return target;
    }
    ::SetLastError(kLinkRefused);
    return CUniqueHandle();
}

// A directory of the way, held open.
CUniqueHandle OpenDirectory(const std::wstring& path, std::vector<CUniqueHandle>& way) {
    CUniqueHandle dir = OpenComponent(path, FILE_READ_ATTRIBUTES, kShareHeld, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, way);
    if (!dir) {
        return dir;
    }
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(dir.Get(), FileBasicInfo, &info, sizeof info)) {
        return CUniqueHandle();
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return CUniqueHandle();
    }
    return dir;
}

// The save folder itself, held open; a drive root needs its backslash.
CUniqueHandle OpenTop(const std::wstring& top) {
    if (top.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return CUniqueHandle();
    }
    const std::wstring path = top.back() == L':' ? top + L'\\' : top;
    return CUniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareHeld, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

} // namespace

std::wstring WideText(const std::string& text) {
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

std::wstring LongFolderPath(const std::string& folder) {
    std::wstring path = WideText(folder);
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    const std::wstring prefix = L"\\\\?\\";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        if (path.empty()) {
            return std::wstring();
        }
        const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        if (size == 0) {
            return std::wstring();
        }
        std::wstring full(size, L'\0');
        const DWORD got = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (got == 0 || got >= size) {
            return std::wstring();
        }
        full.resize(got);
        if (full.compare(0, 2, L"\\\\") == 0) {
            path = prefix + L"UNC\\" + full.substr(2);
        } else {
            path = prefix + full;
        }
    }
    while (path.size() > prefix.size() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

HANDLE OpenBeneath(const std::string& folder, const std::string& name, DWORD access,
                   DWORD disposition, DWORD flags) {
    try {
        const std::vector<std::string> parts = NameComponents(name);
        if (HasParentComponent(parts)) {
            ::SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
        std::wstring path = LongFolderPath(folder);
        std::vector<CUniqueHandle> way;
        way.push_back(OpenTop(path));
        if (!way.back()) {
            return INVALID_HANDLE_VALUE;
        }
        if (parts.empty()) {
            const std::wstring top = path.back() == L':' ? path + L'\\' : path;
            return ::CreateFileW(top.c_str(), access, kShareAll, nullptr, disposition, flags,
                                 nullptr);
        }
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            path += L'\\';
            path += WideText(parts[i]);
            CUniqueHandle dir = OpenDirectory(path, way);
            if (!dir) {
                return INVALID_HANDLE_VALUE;
            }
            way.push_back(std::move(dir));
        }
        path += L'\\';
        path += WideText(parts.back());
        return OpenComponent(path, access, kShareAll, disposition, flags, way).Release();
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

void MakeDirectoriesBeneath(const std::string& folder, const std::string& name) {
    try {
        const std::vector<std::string> parts = NameComponents(name);
        if (HasParentComponent(parts)) {
            return;
        }
        std::wstring path = LongFolderPath(folder);
        std::vector<CUniqueHandle> way;
        way.push_back(OpenTop(path));
        for (const std::string& part : parts) {
            if (!way.back()) {
                return;
            }
            path += L'\\';
            path += WideText(part);
            CUniqueHandle dir = OpenDirectory(path, way);
            const DWORD error = ::GetLastError();
            if (!dir && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
                // Another creator may win the race; the entry is looked at again.
                if (!::CreateDirectoryW(path.c_str(), nullptr) &&
                    ::GetLastError() != ERROR_ALREADY_EXISTS) {
                    return;
                }
                dir = OpenDirectory(path, way);
            }
            way.push_back(std::move(dir));
        }
    } catch (const std::bad_alloc&) {
        // Nothing made: the open that follows fails and reports it.
    }
}
