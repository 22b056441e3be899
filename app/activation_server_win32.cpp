#include "activation_server.h"

#include "instance_activation.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <rpc.h>

// GCC has no structured exception handling, so nothing here may raise one:
// the client makes its call with the runtime's calls that answer a status,
// and every status is checked.

namespace {

// The server this process serves with; the runtime's routine reaches it here.
std::atomic<CActivationServer*> serving{nullptr};
// The endpoint and its guard, once taken, stay with this process until it ends.
bool guardTaken = false;
bool endpointTaken = false;

// The interface's own protocol sequence; its endpoint is kActivationEndpoint.
constexpr wchar_t kProtocolSequence[] = L"ncalrpc";

struct UserSid {
    std::vector<unsigned char> buffer;
    PSID Sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid; }
};

// The user a token stands for; nothing when it cannot be read.
std::unique_ptr<UserSid> UserOf(HANDLE token) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return nullptr;
    }
    auto user = std::make_unique<UserSid>();
    user->buffer.resize(size);
    if (!::GetTokenInformation(token, TokenUser, user->buffer.data(), size, &size)) {
        return nullptr;
    }
    return user;
}

std::unique_ptr<UserSid> ProcessUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    std::unique_ptr<UserSid> user = UserOf(token);
    ::CloseHandle(token);
    return user;
}

// The calling client's user, read from its token while impersonating it.
std::unique_ptr<UserSid> CallerUser(RPC_BINDING_HANDLE call) {
    if (::RpcImpersonateClient(call) != RPC_S_OK) {
        return nullptr;
    }
    HANDLE token = nullptr;
    const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    // Back to the server's own identity before anything else runs.
    if (::RpcRevertToSelf() != RPC_S_OK) {
        if (opened) {
            ::CloseHandle(token);
        }
        return nullptr;
    }
    if (!opened) {
        return nullptr;
    }
    std::unique_ptr<UserSid> user = UserOf(token);
    ::CloseHandle(token);
    return user;
}

// A named object of the session that only one process can create: wine lets
// a second process serve an endpoint that another one serves already, which
// Windows refuses. Held until the process ends, as the endpoint is.
bool TakeEndpointGuard() {
    const HANDLE guard = ::CreateMutexW(nullptr, FALSE, L"Local\\DWonloader.activation");
    if (guard == nullptr) {
        return false;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(guard);
        return false;
    }
    return true;
}

// The protocol sequences and endpoints the interface declares, taken for this
// process (what RpcServerUseAllProtseqsIf does; wine lacks that call).
bool UseInterfaceEndpoints(RPC_IF_HANDLE interfaceHandle) {
    const auto* server = static_cast<const RPC_SERVER_INTERFACE*>(interfaceHandle);
    if (server->RpcProtseqEndpointCount == 0) {
        return false;
    }
    for (unsigned int i = 0; i < server->RpcProtseqEndpointCount; ++i) {
        const RPC_PROTSEQ_ENDPOINT& declared = server->RpcProtseqEndpoint[i];
        // 10 as the call backlog, which local calls do not use.
        if (::RpcServerUseProtseqEpA(declared.RpcProtocolSequence, 10, declared.Endpoint,
                                     nullptr) != RPC_S_OK) {
            return false;
        }
    }
    return true;
}

// Whether the call comes from this process's own user; a refused caller is
// reported to the server.
bool FromOwnUser(RPC_BINDING_HANDLE call) {
    const std::unique_ptr<UserSid> ours = ProcessUser();
    const std::unique_ptr<UserSid> caller = CallerUser(call);
    if (ours && caller && ::EqualSid(ours->Sid(), caller->Sid())) {
        return true;
    }
    if (CActivationServer* server = serving.load(std::memory_order_acquire)) {
        server->Rejected(-1);
    }
    return false;
}

// The runtime's check before a call is dispatched.
RPC_STATUS RPC_ENTRY AdmitOwnUser(RPC_IF_HANDLE, void* context) {
    return FromOwnUser(static_cast<RPC_BINDING_HANDLE>(context)) ? RPC_S_OK : ERROR_ACCESS_DENIED;
}

} // namespace

extern "C" {

void __RPC_FAR* __RPC_USER MIDL_user_allocate(size_t size) {
    return ::HeapAlloc(::GetProcessHeap(), 0, size);
}

void __RPC_USER MIDL_user_free(void __RPC_FAR* pointer) {
    ::HeapFree(::GetProcessHeap(), 0, pointer);
}

// The one procedure, run on the runtime's threads. The caller is checked
// again here: wine's runtime does not run the security callback.
void __cdecl Activate(handle_t binding) {
    if (!FromOwnUser(binding)) {
        return;
    }
    if (CActivationServer* server = serving.load(std::memory_order_acquire)) {
        server->Activated(std::string());
    }
}

} // extern "C"

// The interface registered for this server; registration is the whole state.
struct CActivationServer::Listener {};

CActivationServer::CActivationServer(std::function<void(const std::string&)> activate,
                                     std::function<void(int64_t)> rejected)
    : activate(std::move(activate)), rejected(std::move(rejected)) {}

CActivationServer::~CActivationServer() {
    Stop();
}

bool CActivationServer::Start(const std::string&) {
    CActivationServer* none = nullptr;
    // One server per process: the interface is registered once.
    if (!serving.compare_exchange_strong(none, this, std::memory_order_acq_rel)) {
        return false;
    }
    // Another process holding the endpoint makes this fail.
    if (!guardTaken) {
        guardTaken = TakeEndpointGuard();
    }
    if (guardTaken && !endpointTaken) {
        endpointTaken = UseInterfaceEndpoints(InstanceActivation_v1_0_s_ifspec);
    }
    // Served at once, without a separate listen call; calls without
    // authentication, as every build makes them, still reach the check of
    // the caller's user.
    if (!endpointTaken ||
        ::RpcServerRegisterIfEx(InstanceActivation_v1_0_s_ifspec, nullptr, nullptr,
                                RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_CALLBACKS_WITH_NO_AUTH, 1234,
                                AdmitOwnUser) != RPC_S_OK) {
        serving.store(nullptr, std::memory_order_release);
        return false;
    }
    listener = std::make_unique<Listener>();
    return true;
}

void CActivationServer::Stop() {
    if (!listener) {
        return;
    }
    // Waits for the calls in progress: no activate runs after this.
    ::RpcServerUnregisterIf(InstanceActivation_v1_0_s_ifspec, nullptr, TRUE);
    listener.reset();
    serving.store(nullptr, std::memory_order_release);
}

void CActivationServer::Activated(const std::string& token) {
    activate(token);
}

void CActivationServer::Rejected(int64_t user) {
    if (rejected) {
        rejected(user);
    }
}

void NotifyActivationServer(const std::string&, const std::string&) {
    // The first copy may take the foreground when it answers; which process
    // it is, the call does not tell.
    ::AllowSetForegroundWindow(ASFW_ANY);
    std::wstring endpoint(kActivationEndpoint,
                          kActivationEndpoint + sizeof(kActivationEndpoint) - 1);
    RPC_WSTR text = nullptr;
    if (::RpcStringBindingComposeW(
            nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(kProtocolSequence)), nullptr,
            reinterpret_cast<RPC_WSTR>(endpoint.data()), nullptr, &text) != RPC_S_OK) {
        return;
    }
    RPC_BINDING_HANDLE binding = nullptr;
    const RPC_STATUS bound = ::RpcBindingFromStringBindingW(text, &binding);
    ::RpcStringFreeW(&text);
    if (bound != RPC_S_OK) {
        return;
    }
    // The empty call of procedure 0, made with the runtime's calls that
    // answer a status instead of raising an exception.
    RPC_MESSAGE message{};
    message.Handle = binding;
    message.DataRepresentation = NDR_LOCAL_DATA_REPRESENTATION;
    message.RpcInterfaceInformation = Call_InstanceActivation_v1_0_c_ifspec;
    message.ProcNum = 0;
    message.BufferLength = 0;
    if (::I_RpcGetBuffer(&message) == RPC_S_OK) {
        // A failed exchange frees the buffer itself.
        if (::I_RpcSendReceive(&message) == RPC_S_OK) {
            ::I_RpcFreeBuffer(&message);
        }
    }
    ::RpcBindingFree(&binding);
}
