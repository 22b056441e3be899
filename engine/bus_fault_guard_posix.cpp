#include "bus_fault_guard_posix.h"

#include <mutex>

#include <csetjmp>
#include <signal.h>

namespace {

struct CGuarded {
    sigjmp_buf jump;
    const char* begin;
    const char* end;
};

// The guard of the running thread, if any. Plain data, so that the handler
// reads it without running any initialisation.
thread_local CGuarded* active = nullptr;

struct sigaction previous {};
bool installed = false;

void OnBus(int number, siginfo_t* info, void* context) {
    CGuarded* guard = active;
    const char* at = static_cast<const char*>(info->si_addr);
    if (guard && info->si_code > 0 && at >= guard->begin && at < guard->end) {
        active = nullptr;
        siglongjmp(guard->jump, 1);
    }
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(number, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(number);
        return;
    }
    // The default: once this handler returns, the faulting access runs again
    // and ends the process as if no handler had been there.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

} // namespace

bool CBusFaultGuard::Ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &previous) == 0;
    });
    return installed;
}

bool CBusFaultGuard::Run(const void* begin, size_t size, const std::function<void()>& work) {
    CGuarded guard;
    guard.begin = static_cast<const char*>(begin);
    guard.end = guard.begin + size;
    CGuarded* const outer = active;
    // The signal mask is saved too: the jump out of the handler unblocks
    // SIGBUS again.
    if (sigsetjmp(guard.jump, 1) != 0) {
        active = outer;
        return false;
    }
    active = &guard;
    work();
    active = outer;
    return true;
}
