#include "message_loop.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>

#include <algorithm>

namespace {
thread_local CMessageLoop* currentLoop = nullptr;
}

CMessageLoop::CMessageLoop() {
    if (!currentLoop) {
        currentLoop = this;
    }
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &CMessageLoop::RunIdlePass, Qt::DirectConnection);
    }
}

CMessageLoop::~CMessageLoop() {
    if (currentLoop == this) {
        currentLoop = nullptr;
    }
}

CMessageLoop* CMessageLoop::Current() {
    return currentLoop;
}

int CMessageLoop::Run() {
    if (pendingQuit) {
        const int code = *pendingQuit;
        pendingQuit.reset();
        return code;
    }
    QEventLoop loop;
    runs.push_back(&loop);
    idleArmed = true;
    const int code = loop.exec();
    runs.erase(std::find(runs.begin(), runs.end(), &loop));
    return code;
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

void CMessageLoop::Quit(int code) {
    // Like a posted quit message: it ends whichever run is innermost when it is
    // taken from the queue, so a run that starts meanwhile ends with this code.
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (runs.empty()) {
                pendingQuit = code;
            } else {
                runs.back()->exit(code);
            }
        },
        Qt::QueuedConnection);
}

void CMessageLoop::RunIdlePass() {
    if (!idleArmed) {
        return;
    }
    idleArmed = false;
    // A handler may unregister itself or another one while the pass runs.
    const std::vector<CIdleHandler*> handlers = idleHandlers;
    for (CIdleHandler* handler : handlers) {
        if (std::find(idleHandlers.begin(), idleHandlers.end(), handler) != idleHandlers.end()) {
            handler->OnIdle();
        }
    }
}

void PostQuitMessage(int code) {
    if (CMessageLoop* loop = CMessageLoop::Current()) {
        loop->Quit(code);
    }
}

void ArmIdlePass() {
    if (CMessageLoop* loop = CMessageLoop::Current()) {
        loop->ArmIdlePass();
    }
}
