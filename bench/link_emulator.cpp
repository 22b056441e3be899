// A TCP proxy on 127.0.0.1 that makes loopback look like a long, narrow link:
// every byte takes a one-way delay in each direction, and each direction has
// one rate cap shared by all connections, as a real access line does. A new
// connection's first bytes to the server wait one round trip more, for the
// handshake the loopback connect skipped. Used by the benchmarks only.
//
//   link_emulator UPSTREAM_PORT DELAY_MS RATE_MBIT
//
// Listens on an ephemeral port of 127.0.0.1, prints "port N" on one line and
// forwards every connection to 127.0.0.1:UPSTREAM_PORT until SIGTERM or
// SIGINT; then prints the bytes it carried in each direction.
//
// The model: data read from one side is put on the link at once, or when the
// link is free; it leaves after its bytes' serialization time at the rate cap
// and arrives DELAY_MS later. Reading stops while the link's backlog exceeds a
// few milliseconds (a bottleneck buffer) or one connection holds more than its
// share, so the senders feel the cap through TCP's flow control; connections
// take turns at reading first, so they share the cap. There is no loss and no
// TCP window dynamics of the long path: the proxy's own sockets run over
// loopback.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace {

// Reads take about this much of the link's time, so connections interleave
// finely on a slow link; within these bounds.
constexpr int64_t kReadNs = 1'000'000;
constexpr size_t kMinReadBytes = 16 * 1024;
constexpr size_t kMaxReadBytes = 256 * 1024;
// On a very slow line a read takes at most this much of the link's time (but
// is never smaller than kTinyReadBytes), so its connections share it finely.
constexpr int64_t kSlowReadNs = 50'000'000;
constexpr size_t kTinyReadBytes = 512;
// Many clients may connect at once (16 or more transfers on their way).
constexpr int kAcceptBacklog = 4096;
// The bottleneck buffer, as time of the link: reading stops beyond it.
constexpr int64_t kBacklogNs = 4'000'000;
// Bytes one direction of one connection may hold beyond the bytes on the wire.
constexpr size_t kHeldBeyondWire = 4 * 1024 * 1024;

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One direction of the line, shared by every connection.
struct Link {
    double bytesPerNs = 0;
    int64_t delayNs = 0;
    int64_t freeNs = 0; // when the last byte put on it has left
    uint64_t carried = 0;

    // The arrival time of n bytes put on the link now (not before notBefore).
    int64_t Send(size_t n, int64_t now, int64_t notBefore) {
        const int64_t start = std::max({now, freeNs, notBefore});
        freeNs = start + static_cast<int64_t>(static_cast<double>(n) / bytesPerNs);
        carried += n;
        return freeNs + delayNs;
    }
    int64_t BacklogNs(int64_t now) const { return freeNs - now; }
};

struct Chunk {
    int64_t arrivalNs;
    std::vector<char> data; // empty: the end of the stream
    size_t offset = 0;
};

struct Direction {
    int from = -1;
    int to = -1;
    Link* link = nullptr;
    int64_t notBeforeNs = 0; // no byte leaves before this
    std::deque<Chunk> queue;
    size_t held = 0;
    bool ended = false;    // the source sent its end
    bool finished = false; // the end was passed on
    bool reading = true;   // EPOLLIN wanted on from
    bool blocked = false;  // the sink's buffer is full
};

struct Connection {
    int client = -1;
    int server = -1;
    Direction up;   // client to server
    Direction down; // server to client
    bool broken = false;
};

class Emulator {
public:
    Emulator(int upstreamPort, int64_t delayNs, double bytesPerNs)
        : upstreamPort(upstreamPort), heldLimit(kHeldBeyondWire) {
        for (Link* link : {&upLink, &downLink}) {
            link->bytesPerNs = bytesPerNs;
            link->delayNs = delayNs;
        }
        heldLimit += static_cast<size_t>(bytesPerNs * static_cast<double>(delayNs));
        const auto perRead = static_cast<size_t>(bytesPerNs * static_cast<double>(kReadNs));
        const auto slowRead = static_cast<size_t>(bytesPerNs * static_cast<double>(kSlowReadNs));
        scratch.resize(std::min(std::clamp(perRead, kMinReadBytes, kMaxReadBytes),
                                std::max(slowRead, kTinyReadBytes)));
    }

    bool Open() {
        epoll = epoll_create1(EPOLL_CLOEXEC);
        timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (epoll < 0 || timer < 0 || listener < 0) {
            return false;
        }
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, kAcceptBacklog) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        port = ntohs(address.sin_port);
        Watch(listener, EPOLLIN);
        Watch(timer, EPOLLIN);
        return true;
    }

    int Port() const { return port; }

    void Run() {
        std::vector<epoll_event> events(64);
        while (!gStop) {
            const int count = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
            if (count < 0 && errno != EINTR) {
                std::perror("epoll_wait");
                return;
            }
            for (int i = 0; i < count; ++i) {
                if (events[i].data.fd == listener) {
                    Accept();
                } else if (events[i].data.fd == timer) {
                    uint64_t expirations = 0;
                    [[maybe_unused]] const ssize_t got =
                        read(timer, &expirations, sizeof(expirations));
                } else if (events[i].events & EPOLLOUT) {
                    for (auto& connection : connections) {
                        for (Direction* d : {&connection->up, &connection->down}) {
                            if (d->to == events[i].data.fd) {
                                d->blocked = false;
                            }
                        }
                    }
                }
            }
            Pump();
        }
    }

    void Report() const {
        std::printf("carried up %llu down %llu bytes\n",
                    static_cast<unsigned long long>(upLink.carried),
                    static_cast<unsigned long long>(downLink.carried));
        std::fflush(stdout);
    }

private:
    void Watch(int fd, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        if (epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0) {
            epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }

    void Accept() {
        for (;;) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(upstreamPort));
            if (server < 0 ||
                (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
                 errno != EINPROGRESS)) {
                close(client);
                if (server >= 0) {
                    close(server);
                }
                continue;
            }
            const int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            auto connection = std::make_unique<Connection>();
            connection->client = client;
            connection->server = server;
            connection->up.from = client;
            connection->up.to = server;
            connection->up.link = &upLink;
            connection->down.from = server;
            connection->down.to = client;
            connection->down.link = &downLink;
            // The request cannot leave before the handshake's round trip.
            connection->up.notBeforeNs = NowNs() + 2 * upLink.delayNs;
            Watch(client, EPOLLIN);
            Watch(server, EPOLLIN);
            connections.push_back(std::move(connection));
        }
    }

    // Reads what the link and the connection's share allow.
    void Fill(Connection& connection, Direction& d, int64_t now) {
        while (!d.ended && d.link->BacklogNs(now) < kBacklogNs && d.held < heldLimit) {
            const ssize_t got = read(d.from, scratch.data(), scratch.size());
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    connection.broken = true;
                }
                return;
            }
            Chunk chunk{0, std::vector<char>(scratch.begin(), scratch.begin() + got), 0};
            chunk.arrivalNs = d.link->Send(static_cast<size_t>(got), now, d.notBeforeNs);
            d.ended = got == 0;
            d.held += static_cast<size_t>(got);
            d.queue.push_back(std::move(chunk));
        }
    }

    // Hands on every chunk that has arrived.
    void Drain(Connection& connection, Direction& d, int64_t now) {
        while (!d.blocked && !d.queue.empty() && d.queue.front().arrivalNs <= now) {
            Chunk& chunk = d.queue.front();
            if (chunk.data.empty()) {
                shutdown(d.to, SHUT_WR);
                d.finished = true;
                d.queue.pop_front();
                continue;
            }
            const ssize_t sent = send(d.to, chunk.data.data() + chunk.offset,
                                      chunk.data.size() - chunk.offset, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    d.blocked = true;
                } else if (errno != EINTR) {
                    connection.broken = true;
                    return;
                }
                continue;
            }
            chunk.offset += static_cast<size_t>(sent);
            d.held -= static_cast<size_t>(sent);
            if (chunk.offset == chunk.data.size()) {
                d.queue.pop_front();
            }
        }
    }

    void Pump() {
        const int64_t now = NowNs();
        int64_t wake = INT64_MAX;
        // Each pass starts at the next connection, so that no connection is
        // always first to put its bytes on a busy link.
        const size_t count = connections.size();
        for (size_t k = 0; k < count; ++k) {
            Connection& connection = *connections[(firstToRead + k) % count];
            // What has arrived goes first; what is read now may be due at once.
            for (Direction* d : {&connection.up, &connection.down}) {
                Drain(connection, *d, now);
                Fill(connection, *d, now);
                Drain(connection, *d, NowNs());
            }
        }
        firstToRead = count == 0 ? 0 : (firstToRead + 1) % count;
        std::erase_if(connections, [this](const std::unique_ptr<Connection>& connection) {
            const bool done =
                connection->broken || (connection->up.finished && connection->down.finished);
            if (done) {
                close(connection->client);
                close(connection->server);
            }
            return done;
        });
        for (auto& owned : connections) {
            Connection& connection = *owned;
            uint32_t clientEvents = 0;
            uint32_t serverEvents = 0;
            for (Direction* d : {&connection.up, &connection.down}) {
                const bool mayRead = !d->ended && d->held < heldLimit;
                if (mayRead && d->link->BacklogNs(now) >= kBacklogNs) {
                    wake = std::min(wake, d->link->freeNs - kBacklogNs);
                }
                const bool readable = mayRead && d->link->BacklogNs(now) < kBacklogNs;
                (d->from == connection.client ? clientEvents : serverEvents) |=
                    readable ? EPOLLIN : 0u;
                if (d->blocked) {
                    (d->to == connection.client ? clientEvents : serverEvents) |= EPOLLOUT;
                } else if (!d->queue.empty()) {
                    wake = std::min(wake, d->queue.front().arrivalNs);
                }
            }
            Watch(connection.client, clientEvents);
            Watch(connection.server, serverEvents);
        }
        itimerspec when{};
        if (wake != INT64_MAX) {
            wake = std::max(wake, now + 1000);
            when.it_value.tv_sec = wake / 1'000'000'000;
            when.it_value.tv_nsec = wake % 1'000'000'000;
        }
        timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    int upstreamPort;
    size_t heldLimit;
    Link upLink;
    Link downLink;
    int epoll = -1;
    int timer = -1;
    int listener = -1;
    int port = 0;
    std::vector<std::unique_ptr<Connection>> connections;
    size_t firstToRead = 0;
    std::vector<char> scratch;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s UPSTREAM_PORT DELAY_MS RATE_MBIT\n", argv[0]);
        return 64;
    }
    const int upstream = std::atoi(argv[1]);
    const double delayMs = std::atof(argv[2]);
    const double rateMbit = std::atof(argv[3]);
    if (upstream <= 0 || upstream > 65535 || delayMs < 0 || rateMbit <= 0) {
        std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 64;
    }
    // Two descriptors per connection: allow as many as the hard limit does.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    // Wake-ups on time, not up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Emulator emulator(upstream, static_cast<int64_t>(delayMs * 1e6), rateMbit * 1e6 / 8 / 1e9);
    if (!emulator.Open()) {
        std::perror("link_emulator");
        return 1;
    }
    std::printf("port %d\n", emulator.Port());
    std::fflush(stdout);
    emulator.Run();
    emulator.Report();
    return 0;
}
