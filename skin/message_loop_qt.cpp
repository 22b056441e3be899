#include "message_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <algorithm>

// Each run is a QEventLoop; the object receives the queued quit messages and
// the dispatcher's signal that the thread is about to wait.
struct CMessageLoop::Platform {
    QObject receiver;
    std::vector<QEventLoop*> runs;
};

CMessageLoop::CMessageLoop() : platform(std::make_unique<Platform>()) {
    Register(this);
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, &platform->receiver,
            [this] { RunIdlePass(); }, Qt::DirectConnection);
    }
}

CMessageLoop::~CMessageLoop() {
    Unregister(this);
}

int CMessageLoop::Run() {
    if (pendingQuit) {
        const int code = *pendingQuit;
        pendingQuit.reset();
        return code;
    }
    QEventLoop loop;
    platform->runs.push_back(&loop);
    ++runs;
    idleArmed = true;
    const int code = loop.exec();
    --runs;
    platform->runs.erase(std::find(platform->runs.begin(), platform->runs.end(), &loop));
    return code;
}

void CMessageLoop::Quit(int code) {
    // Like a posted quit message: it ends whichever run is innermost when it is
    // taken from the queue, so a run that starts meanwhile ends with this code.
    QMetaObject::invokeMethod(
        &platform->receiver, [this, code] { TakeQuit(code); }, Qt::QueuedConnection);
}

void CMessageLoop::TakeQuit(int code) {
    if (platform->runs.empty()) {
        pendingQuit = code;
    } else {
        platform->runs.back()->exit(code);
    }
}

void PostToUserInterface(std::function<void()> task) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
    }
}
