/*
 * Serves a Unix stream socket on one thread, turning connections into calls of the activate
 * callback, and holds the client side that connects to it. Start creates the socket and a wake
 * pipe and hands their descriptors to Serve, which polls them together with the peers still
 * sending. Stop writes to the pipe, joins the thread and closes the descriptors after that, so
 * Serve is not left polling a closed one. The peer list belongs to the thread and needs no lock.
 * Stop must come from another thread than the callbacks, as it joins the one they run on.
 */
#include "activation_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The path must fit with its terminating zero: sun_path has 108 bytes on Linux, so 107 characters
// pass and 108 fail.
bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A token is printable ASCII without spaces; anything else reads as none.
std::string ValidToken(const std::string& token) {
    if (token.size() > kMaxActivationToken) {
        return {};
    }
    for (const char c : token) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second.
        if (c < 0x21 || c > 0x7e) {
            return {};
        }
    }
    return token;
}

// Resetting to -1 makes a second call harmless; the number may belong to another file by then.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

// Exists from a successful Start until Stop, so a non-null listener is what both take as
// "running".
struct CActivationServer::Listener {
    std::string socketPath;
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;
};

namespace {

void Serve(CActivationServer& server, int listenFd, int wakeRead);

} // namespace

CActivationServer::CActivationServer(std::function<void(const std::string&)> activate,
                                     std::function<void(int64_t)> rejected)
    : activate(std::move(activate)), rejected(std::move(rejected)) {}

CActivationServer::~CActivationServer() {
    Stop();
}

bool CActivationServer::Start(const std::string& folder) {
    if (listener) {
        return false;
    }
    const std::string path = folder + "/" + kActivationEndpoint;
    sockaddr_un address{};
    if (!SocketAddress(path, address)) {
        return false;
    }
    // Only a socket is removed: anything else at the path makes the bind fail.
    struct stat status {};
    // lstat looks at a symbolic link itself, so a link to a socket is left in place too.
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        unlink(path.c_str());
    }
    auto made = std::make_unique<Listener>();
    made->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (made->listenFd < 0) {
        return false;
    }
    if (bind(made->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        CloseFd(made->listenFd);
        return false;
    }
    made->socketPath = path;
    int wake[2];
    // The bind has created the socket file, so a failure from here on must remove it as well.
    if (listen(made->listenFd, SOMAXCONN) != 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        unlink(made->socketPath.c_str());
        CloseFd(made->listenFd);
        return false;
    }
    made->wakeRead = wake[0];
    made->wakeWrite = wake[1];
    // The thread keeps a reference to this object, which must outlive it; the destructor's Stop
    // sees to that.
    made->thread = std::thread(Serve, std::ref(*this), made->listenFd, made->wakeRead);
    listener = std::move(made);
    return true;
}

void CActivationServer::Stop() {
    if (!listener) {
        return;
    }
    if (listener->thread.joinable()) {
        const char wake = 1;
        // The byte stays in the pipe until Serve polls again, so a wake sent during a callback is
        // not lost.
        while (write(listener->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        listener->thread.join();
    }
    unlink(listener->socketPath.c_str());
    CloseFd(listener->listenFd);
    CloseFd(listener->wakeRead);
    CloseFd(listener->wakeWrite);
    listener.reset();
}

// activate must hold a function, since calling an empty std::function throws; rejected may be
// empty and is tested.
void CActivationServer::Activated(const std::string& token) {
    activate(token);
}

void CActivationServer::Rejected(int64_t user) {
    if (rejected) {
        rejected(user);
    }
}

namespace {

void Serve(CActivationServer& server, int listenFd, int wakeRead) {
    using Clock = std::chrono::steady_clock;
    // Peers of this user that may still send their token.
    struct Peer {
        int fd;
        Clock::time_point deadline;
        std::string token;
    };
    std::vector<Peer> peers;
    // An incomplete token is dropped, not passed on in part: "abc" without the peer's end
    // activates with an empty string.
    const auto finish = [&server](Peer& peer, bool complete) {
        close(peer.fd);
        server.Activated(complete ? ValidToken(peer.token) : std::string());
    };
    std::vector<pollfd> waits;
    bool backOff = false;
    for (;;) {
        // Slot 0 is the listening socket, slot 1 the pipe, and peer i sits in slot i + 2.
        waits.assign({{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}});
        int timeoutMs = -1;
        const Clock::time_point now = Clock::now();
        for (const Peer& peer : peers) {
            waits.push_back({peer.fd, POLLIN, 0});
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(peer.deadline - now).count();
            // The cast rounds down, so 0.4 ms left becomes 0; adding 1 keeps poll from returning
            // before the deadline over and over.
            const int ms = static_cast<int>(std::max<int64_t>(0, left)) + 1;
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        // Out of descriptors or memory the listening socket stays readable;
        // leaving it out for a moment keeps that from spinning.
        if (backOff) {
            waits[0].events = 0;
            timeoutMs = timeoutMs < 0 ? 100 : std::min(timeoutMs, 100);
        }
        const int ready = poll(waits.data(), waits.size(), timeoutMs);
        backOff = false;
        // An interrupted poll goes on to the deadline checks, but the revents are not looked at.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && waits[1].revents != 0) {
            break;
        }

        // What the waiting peers sent; a peer is done at its end, at more
        // than a token's length, or when its time is up.
        const Clock::time_point checked = Clock::now();
        std::vector<Peer> waiting;
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            bool done = false;
            bool complete = false;
            if (ready > 0 && waits[i + 2].revents != 0) {
                // One byte more than the limit, so 513 bytes show as too long in one read, while
                // 512 still wait for the peer's end.
                char buffer[kMaxActivationToken + 1];
                const ssize_t got = recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (got > 0) {
                    peer.token.append(buffer, static_cast<size_t>(got));
                    done = peer.token.size() > kMaxActivationToken;
                } else if (got == 0) {
                    done = complete = true;
                } else {
                    done = errno != EINTR && errno != EAGAIN;
                }
            }
            // Checked after the read, so a peer whose end has arrived counts as complete even when
            // its time is up.
            if (!done && checked >= peer.deadline) {
                done = true;
            }
            if (done) {
                finish(peer, complete);
            } else {
                waiting.push_back(std::move(peer));
            }
        }
        // Replaced before accepting: new peers have no slot in waits until the next round.
        peers = std::move(waiting);

        if (ready <= 0 || waits[0].revents == 0) {
            continue;
        }
        // Takes the whole backlog; the non-blocking socket ends the loop with an error once it is
        // empty.
        for (;;) {
            const int peer = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (peer < 0) {
                backOff = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
                break;
            }
            ucred credentials{};
            socklen_t size = sizeof(credentials);
            // The kernel records these credentials at connect time, so the peer cannot choose them
            // in what it sends.
            const bool known =
                getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                size == sizeof(credentials);
            if (!known || credentials.uid != geteuid()) {
                // Another user's peer is never read.
                close(peer);
                server.Rejected(known ? static_cast<int64_t>(credentials.uid) : -1);
                continue;
            }
            Peer waitingPeer{peer, Clock::now() + std::chrono::milliseconds(kActivationReadMs), {}};
            if (peers.size() >= kMaxWaitingPeers) {
                // So many peers that keep their connections open: served at
                // once, without their tokens.
                finish(waitingPeer, false);
            } else {
                peers.push_back(std::move(waitingPeer));
            }
        }
    }
    // Peers still waiting when serving ends are closed without an activation.
    for (const Peer& peer : peers) {
        close(peer.fd);
    }
}

} // namespace

void NotifyActivationServer(const std::string& folder, const std::string& token) {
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
    // Connecting alone already activates the first copy, so an empty token needs no send.
    // MSG_NOSIGNAL keeps a server that has closed its end from killing this process with SIGPIPE.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        !token.empty()) {
        // A few bytes fit any socket buffer; a failed send is one more ignored failure.
        send(fd, token.data(), token.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    // Closing marks the token's end: the server reads what was sent, then gets 0 and takes the
    // token as complete.
    close(fd);
}
