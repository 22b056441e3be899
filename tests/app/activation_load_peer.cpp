// Peers that misuse the activation socket, for the load tests:
//   activation_load_peer flood FOLDER BYTES   connects and sends BYTES (fewer when the
//                                             other side closes), prints "sent N"
//   activation_load_peer hold FOLDER COUNT    opens COUNT connections, prints
//                                             "holding COUNT" and keeps them until killed

#include "activation_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Connect(const std::string& folder) {
    const std::string path = folder + "/" + kActivationEndpoint;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Flood(const std::string& folder, size_t bytes) {
    const int fd = Connect(folder);
    if (fd < 0) {
        std::perror("connect");
        return 1;
    }
    const std::vector<char> block(64 * 1024, 'x');
    size_t sent = 0;
    while (sent < bytes) {
        const ssize_t n =
            send(fd, block.data(), std::min(block.size(), bytes - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the other side closed
        }
        sent += static_cast<size_t>(n);
    }
    std::printf("sent %zu\n", sent);
    close(fd);
    return 0;
}

int Hold(const std::string& folder, int count) {
    std::vector<int> connections;
    for (int i = 0; i < count; ++i) {
        const int fd = Connect(folder);
        if (fd < 0) {
            std::perror("connect");
            return 1;
        }
        connections.push_back(fd);
    }
    std::printf("holding %d\n", count);
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const std::string folder = argv[2];
    if (std::strcmp(argv[1], "flood") == 0) {
        return Flood(folder, std::strtoull(argv[3], nullptr, 10));
    }
    if (std::strcmp(argv[1], "hold") == 0) {
        return Hold(folder, std::atoi(argv[3]));
    }
    return 2;
}
