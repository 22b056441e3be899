/*
 * Winsock versions of the refused and the stalled port. BoundSocket gives both classes their
 * loopback socket and port; StartConnect and ConnectsWithin then fill the stalled port's queue.
 * Handles are stored as intptr_t with -1 for none and turned back into SOCKET for each call.
 * Nothing here calls WSAStartup, so Winsock must already be started in the process when an object
 * is made.
 */
#include "test_http_server.h"

#include <stdexcept>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

SOCKET AsSocket(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// Binds a new socket to a free port on 127.0.0.1; the socket, or -1.
std::intptr_t BoundSocket(int& port) {
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // SOCKET is unsigned, so a test for below zero would not work before the cast to intptr_t.
    if (handle == INVALID_SOCKET) {
        return -1;
    }
    // The zeroed sin_port lets the system choose a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(handle);
        return -1;
    }
    // Written on success alone; after a failure the caller's port keeps its earlier value, -1 for
    // both classes.
    port = ntohs(address.sin_port);
    return static_cast<std::intptr_t>(handle);
}

// Starts a connect to port without waiting; the socket, or -1.
std::intptr_t StartConnect(int port) {
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) {
        return -1;
    }
    // In non-blocking mode connect returns at once, and the poll in ConnectsWithin shows later
    // whether it went through.
    u_long nonBlocking = 1;
    ::ioctlsocket(handle, FIONBIO, &nonBlocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return static_cast<std::intptr_t>(handle);
}

bool ConnectsWithin(std::intptr_t handle, int milliseconds) {
    WSAPOLLFD entry{AsSocket(handle), POLLOUT, 0};
    // A timeout gives 0 and a failed poll a negative value; both count as not connected.
    return ::WSAPoll(&entry, 1, milliseconds) == 1;
}

} // namespace

CRefusedPort::CRefusedPort() {
    socketFd = BoundSocket(port);
    if (socketFd < 0) {
        throw std::runtime_error("refused port: cannot bind 127.0.0.1");
    }
}

CRefusedPort::~CRefusedPort() {
    if (socketFd >= 0) {
        ::closesocket(AsSocket(socketFd));
    }
}

std::string CRefusedPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

CStalledPort::CStalledPort() {
    listener = BoundSocket(port);
    // The || keeps listen from being called on the handle -1.
    if (listener < 0 || ::listen(AsSocket(listener), 0) != 0) {
        throw std::runtime_error("stalled port: cannot listen on 127.0.0.1");
    }
    // Connections that nobody accepts fill the queue; the first one that
    // stays pending shows that it is full.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::intptr_t handle = StartConnect(port);
        if (handle < 0) {
            break;
        }
        fillers.push_back(handle);
        // An accepted connect is reported at once, so normally just the last, pending one costs
        // the full 200 ms.
        if (!ConnectsWithin(handle, 200)) {
            return;
        }
    }
    // Reached when 16 connects all finished or no socket could be made. Throwing from here skips
    // the destructor, so the cleanup is repeated.
    for (std::intptr_t handle : fillers) {
        ::closesocket(AsSocket(handle));
    }
    ::closesocket(AsSocket(listener));
    throw std::runtime_error("stalled port: the accept queue does not fill");
}

CStalledPort::~CStalledPort() {
    for (std::intptr_t handle : fillers) {
        ::closesocket(AsSocket(handle));
    }
    if (listener >= 0) {
        ::closesocket(AsSocket(listener));
    }
}

std::string CStalledPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}
