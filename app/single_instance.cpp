#include "single_instance.h"

#include "activation_server.h"
#include "activation_token.h"
#include "instance_lock.h"
#include "main_window_handle.h"
#include "message_trace.h"
#include "runtime_folder.h"
#include "window_message.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

int lockHandle = -1;
std::string instanceFolder;
std::string folderProblem;
std::unique_ptr<CActivationServer> activationServer;
// Set after the application object exists; the server thread reads it
// before it touches anything of Qt.
std::atomic<bool> activationEnabled{false};

} // namespace

bool AcquireInstanceLock() {
    instanceFolder = PrivateRuntimeFolder(&folderProblem);
    if (instanceFolder.empty()) {
        return false;
    }
    lockHandle = OpenInstanceLock(instanceFolder);
    if (lockHandle < 0) {
        return false;
    }
    // The diagnostic is decided here, on the main thread: the environment may
    // change later while the server thread runs.
    std::function<void(int64_t)> rejected;
    if (MessageTraceEnabled()) {
        rejected = TraceRejectedActivation;
    }
    auto server = std::make_unique<CActivationServer>(Activate, rejected);
    if (!server->Start(instanceFolder)) {
        return false;
    }
    activationServer = std::move(server);
    return true;
}

std::string PrivateFolderProblem() {
    return instanceFolder.empty() ? folderProblem : std::string();
}

void NotifyFirstInstance() {
    if (!instanceFolder.empty()) {
        // The desktop's permission to take the focus, which a launcher hands
        // the program it starts; the first copy uses it in this one's place.
        const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
        if (!token || !*token) {
            token = std::getenv("DESKTOP_STARTUP_ID");
        }
        NotifyActivationServer(instanceFolder, token ? token : "");
    }
    std::exit(-1);
}

void Activate(const std::string& token) {
    if (activationEnabled.load(std::memory_order_acquire)) {
        OfferActivationToken(token);
        // The handle is read on the user-interface thread when the post is
        // carried out, so no window is posted to after it is gone.
        PostToMainWindow(WM_BRING_TO_FRONT);
    }
}

void EnableActivation() {
    activationEnabled.store(true, std::memory_order_release);
}

void StopActivationServer() {
    if (activationServer) {
        activationServer->Stop();
        activationServer.reset();
    }
    activationEnabled.store(false, std::memory_order_relaxed);
}

void ReleaseInstanceLock() {
    if (lockHandle >= 0) {
        CloseInstanceLock(lockHandle);
        lockHandle = -1;
    }
}
