#include "signature_verifier.h"

#include "platform_beneath_win32.h"
#include "unique_handle.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

namespace {

// What the verifying thread and the caller share; the thread may outlive the
// caller's wait, so it owns its copy of the handle and of the path.
struct Verification {
    CUniqueHandle file;
    std::wstring path;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    LONG result = 0;
};

LONG RunWinVerifyTrust(HANDLE file, const std::wstring& path) {
    WINTRUST_FILE_INFO subject{};
    subject.cbStruct = sizeof(subject);
    subject.pcwszFilePath = path.c_str();
    // The held file itself is checked, whatever its path names meanwhile.
    subject.hFile = file;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation is not checked and nothing is fetched: the attacker this
    // check stands against controls the network and would drop such a
    // request, while a silent server would hold every install.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &subject;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // No window: INVALID_HANDLE_VALUE asks for no interaction at all.
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG result = ::WinVerifyTrust(noWindow, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(noWindow, &action, &data);
    return result;
}

} // namespace

bool TrustSettingUsable(const InstallerPolicy&) {
    return true;
}

VerifierAnswer VerifyPublisherSignature(const CInstallerFile& file, const InstallerPolicy& policy) {
    auto verification = std::make_shared<Verification>();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(file.NativeHandle()),
                           ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return VerifierAnswer::Unavailable;
    }
    verification->file.Reset(copy);
    verification->path = WideText(file.Utf8Path());
    try {
        std::thread([verification] {
            const LONG result = RunWinVerifyTrust(verification->file.Get(), verification->path);
            const std::lock_guard<std::mutex> hold(verification->lock);
            verification->result = result;
            verification->done = true;
            verification->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return VerifierAnswer::Unavailable;
    }
    std::unique_lock<std::mutex> hold(verification->lock);
    // A check that does not end within the bound is left to finish on its
    // own; its answer no longer counts.
    if (!verification->finished.wait_for(hold, policy.verifyLimit,
                                         [&] { return verification->done; })) {
        return VerifierAnswer::TimedOut;
    }
    return verification->result == ERROR_SUCCESS ? VerifierAnswer::Trusted
                                                 : VerifierAnswer::Refused;
}
