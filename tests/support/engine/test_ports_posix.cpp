/*
 * Puts loopback ports into a chosen state with plain POSIX sockets: one that is bound without
 * listening, and one whose queue of unaccepted connections is full. Both constructors let the
 * kernel pick the port and read it back with getsockname. The state lasts as long as the sockets
 * stay open, so the destructors end it by closing them.
 */
#include "test_http_server.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CRefusedPort::CRefusedPort() {
    socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks for any free port; getsockname then overwrites address with the one chosen.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (socketFd < 0 ||
        ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("refused port: cannot bind 127.0.0.1");
    }
    port = ntohs(address.sin_port);
}

CRefusedPort::~CRefusedPort() {
    if (socketFd >= 0) {
        ::close(socketFd);
    }
}

std::string CRefusedPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

namespace {

// Starts a connect to port without waiting; the socket, or -1.
int StartConnect(int port) {
    // Non-blocking, so that connect returns at once even when the queue is full. Its result is not
    // needed, as ConnectsWithin polls for the outcome.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return fd;
}

// True once the connect has an outcome: poll wakes for an error as well as for success. It returns
// 0 when the time runs out, which means still pending.
bool ConnectsWithin(int fd, int milliseconds) {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

} // namespace

CStalledPort::CStalledPort() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Backlog 0 asks for the shortest queue, so that few connections fill it.
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("stalled port: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    // Connections that nobody accepts fill the queue; the first one that
    // stays pending shows that it is full.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = StartConnect(port);
        if (fd < 0) {
            break;
        }
        // Stored before the check, so that the pending socket is owned and closed like the others.
        fillers.push_back(fd);
        if (!ConnectsWithin(fd, 200)) {
            return;
        }
    }
    // The destructor does not run for an object whose constructor throws, so the sockets are
    // closed by hand.
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
    throw std::runtime_error("stalled port: the accept queue does not fill");
}

CStalledPort::~CStalledPort() {
    for (int fd : fillers) {
        ::close(fd);
    }
    if (listener >= 0) {
        ::close(listener);
    }
}

std::string CStalledPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}
