#include "activation_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

CActivationServer::CActivationServer(std::function<void()> activate,
                                     std::function<void(int64_t)> rejected)
    : activate(std::move(activate)), rejected(std::move(rejected)) {}

CActivationServer::~CActivationServer() {
    Stop();
}

bool CActivationServer::Start(const std::string& folder) {
    if (listenFd >= 0) {
        return false;
    }
    const std::string path = folder + "/" + kActivationEndpoint;
    sockaddr_un address{};
    if (!SocketAddress(path, address)) {
        return false;
    }
    // Only a socket is removed: anything else at the path makes the bind fail.
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        unlink(path.c_str());
    }
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        return false;
    }
    if (bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        CloseFd(listenFd);
        return false;
    }
    socketPath = path;
    int wake[2];
    if (listen(listenFd, SOMAXCONN) != 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        unlink(socketPath.c_str());
        CloseFd(listenFd);
        return false;
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    thread = std::thread(&CActivationServer::Serve, this);
    return true;
}

void CActivationServer::Stop() {
    if (thread.joinable()) {
        const char wake = 1;
        while (write(wakeWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        thread.join();
    }
    if (listenFd >= 0) {
        unlink(socketPath.c_str());
    }
    CloseFd(listenFd);
    CloseFd(wakeRead);
    CloseFd(wakeWrite);
}

void CActivationServer::Serve() {
    pollfd waits[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    bool backOff = false;
    for (;;) {
        // Out of descriptors or memory the listening socket stays readable;
        // waiting on the wake-up pipe alone for a moment keeps that from spinning.
        const int ready = backOff ? poll(&waits[1], 1, 100) : poll(waits, 2, -1);
        backOff = false;
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waits[1].revents != 0) {
            return;
        }
        for (;;) {
            const int peer = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                backOff = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
                break;
            }
            ucred credentials{};
            socklen_t size = sizeof(credentials);
            const bool known =
                getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                size == sizeof(credentials);
            // Nothing is read: the call carries no arguments.
            close(peer);
            if (known && credentials.uid == geteuid()) {
                activate();
            } else if (rejected) {
                rejected(known ? static_cast<int64_t>(credentials.uid) : -1);
            }
        }
    }
}

void NotifyActivationServer(const std::string& folder) {
    sockaddr_un address{};
    if (!SocketAddress(folder + "/" + kActivationEndpoint, address)) {
        return;
    }
    // Non-blocking: a full backlog of a stalled first copy fails at once
    // instead of holding this process.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    close(fd);
}
