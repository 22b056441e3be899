/*
 * Keeps one current loop per thread and runs its idle handlers when a pass is armed. The free
 * functions act on the calling thread's loop and do nothing where there is none.
 */
#include "message_loop.h"

#include <algorithm>

namespace {
thread_local CMessageLoop* currentLoop = nullptr;
}

CMessageLoop* CMessageLoop::Current() {
    return currentLoop;
}

void CMessageLoop::Register(CMessageLoop* loop) {
    if (!currentLoop) {
        currentLoop = loop;
    }
}

void CMessageLoop::Unregister(CMessageLoop* loop) {
    if (currentLoop == loop) {
        currentLoop = nullptr;
    }
}

void CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
    if (handler &&
        std::find(idleHandlers.begin(), idleHandlers.end(), handler) == idleHandlers.end()) {
        idleHandlers.push_back(handler);
    }
}

void CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
    idleHandlers.erase(std::remove(idleHandlers.begin(), idleHandlers.end(), handler),
                       idleHandlers.end());
}

void CMessageLoop::RunIdlePass() {
    if (!idleArmed) {
        return;
    }
    // Cleared before the handlers run, so a pass armed by a handler is kept for next time.
    idleArmed = false;
    // A handler may unregister itself or another one while the pass runs.
    const std::vector<CIdleHandler*> handlers = idleHandlers;
    for (CIdleHandler* handler : handlers) {
        // The copy keeps the iteration valid; this search skips handlers removed earlier in the
        // pass, whose pointers may dangle. Ones added meanwhile wait for the next pass.
        if (std::find(idleHandlers.begin(), idleHandlers.end(), handler) != idleHandlers.end()) {
            handler->OnIdle();
        }
    }
}

void PostLoopQuit(int code) {
    if (CMessageLoop* loop = CMessageLoop::Current()) {
        loop->Quit(code);
    }
}

void ArmIdlePass() {
    if (CMessageLoop* loop = CMessageLoop::Current()) {
        loop->ArmIdlePass();
    }
}
