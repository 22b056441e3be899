#include "activation_server.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ActivationServerTest : public testing::Test {
protected:
    CTempDir folder;
    std::atomic<int> activations{0};
    std::atomic<int> rejections{0};
    std::atomic<long> rejectedUid{0};
    std::mutex tokensLock;
    std::vector<std::string> tokens; // what each activation was handed
    // Last, so that it stops before what its thread touches goes.
    CActivationServer server{[this](const std::string& token) {
                                 {
                                     const std::lock_guard<std::mutex> hold(tokensLock);
                                     tokens.push_back(token);
                                 }
                                 ++activations;
                             },
                             [this](int64_t uid) {
                                 rejectedUid = static_cast<long>(uid);
                                 ++rejections;
                             }};

    std::vector<std::string> Tokens() {
        const std::lock_guard<std::mutex> hold(tokensLock);
        return tokens;
    }

    fs::path SocketPath() const { return folder.Path() / kActivationEndpoint; }

    // A connected client socket that the test controls; -1 on failure.
    int Connect() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, SocketPath().c_str());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

} // namespace

TEST_F(ActivationServerTest, EachNotificationActivatesOnce) {
    ASSERT_TRUE(server.Start(folder.String()));
    for (int i = 1; i <= 3; ++i) {
        NotifyActivationServer(folder.String());
        ASSERT_TRUE(WaitFor([&] { return activations == i; }));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(activations, 3);
    EXPECT_EQ(rejections, 0);
}

TEST_F(ActivationServerTest, StopEndsServingAndRemovesTheSocket) {
    ASSERT_TRUE(server.Start(folder.String()));
    ASSERT_TRUE(fs::is_socket(SocketPath()));
    server.Stop();
    EXPECT_FALSE(fs::exists(SocketPath()));
    NotifyActivationServer(folder.String());
    EXPECT_EQ(Connect(), -1);
    EXPECT_EQ(activations, 0);
    // Stopping twice is harmless, and the server can serve again.
    server.Stop();
    ASSERT_TRUE(server.Start(folder.String()));
    NotifyActivationServer(folder.String());
    EXPECT_TRUE(WaitFor([&] { return activations == 1; }));
}

TEST_F(ActivationServerTest, ReplacesAStaleSocketButNothingElse) {
    {
        // A socket file left by a holder that died.
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, SocketPath().c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        close(stale);
    }
    ASSERT_TRUE(server.Start(folder.String()));
    NotifyActivationServer(folder.String());
    EXPECT_TRUE(WaitFor([&] { return activations == 1; }));
    server.Stop();

    std::ofstream(SocketPath()) << "not a socket";
    EXPECT_FALSE(server.Start(folder.String()));
    std::ifstream file(SocketPath());
    std::string text;
    std::getline(file, text);
    EXPECT_EQ(text, "not a socket");
}

TEST_F(ActivationServerTest, PeersThatSendOrStayConnectedDoNotHoldItUp) {
    ASSERT_TRUE(server.Start(folder.String()));
    const int talker = Connect();
    ASSERT_GE(talker, 0);
    const std::string data(4096, 'x');
    // The server stops reading at more than a token's length and closes, so
    // it may be gone before these bytes are written: then the write ends in
    // EPIPE, never in a signal that ends the test.
    const ssize_t sent = send(talker, data.data(), data.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(sent == static_cast<ssize_t>(data.size()) || (sent < 0 && errno == EPIPE))
        << "sent " << sent << ": " << std::strerror(errno);
    const int silent = Connect();
    ASSERT_GE(silent, 0);
    // Both stay open; later notifications are still served at once.
    ASSERT_TRUE(WaitFor([&] { return activations == 2; }));
    NotifyActivationServer(folder.String());
    EXPECT_TRUE(WaitFor([&] { return activations == 3; }, 5s));

    // The server closed its ends once their time was up: the peers see the end.
    char byte = 0;
    EXPECT_EQ(read(silent, &byte, 1), 0);
    // Neither the flood nor the silence passes for a token.
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"", "", ""}));

    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    close(talker);
    close(silent);
}

TEST_F(ActivationServerTest, HandsOnTheTokenThePeerSent) {
    ASSERT_TRUE(server.Start(folder.String()));
    const std::string longest(kMaxActivationToken, 'k');
    struct Case {
        const char* name;
        std::vector<std::string> writes; // the peer's writes, then it closes
        std::string expected;
    };
    const Case cases[] = {
        {"an older peer sends nothing", {}, ""},
        {"a Wayland token", {"3f1c0a9e-22b4_Xy.z"}, "3f1c0a9e-22b4_Xy.z"},
        {"an X11 start-up id", {"sway/korvath-1-2_TIME4711"}, "sway/korvath-1-2_TIME4711"},
        {"in pieces", {"ab", "cd", "ef"}, "abcdef"},
        {"the longest", {longest}, longest},
        {"one byte too long", {longest + "k"}, ""},
        {"a space", {"two words"}, ""},
        {"a line end", {"token\n"}, ""},
        {"a control byte", {std::string("to\0ken", 6)}, ""},
    };
    int expectedActivations = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int peer = Connect();
        ASSERT_GE(peer, 0);
        for (const std::string& piece : test.writes) {
            ASSERT_EQ(send(peer, piece.data(), piece.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(piece.size()));
            std::this_thread::sleep_for(5ms);
        }
        close(peer);
        ++expectedActivations;
        ASSERT_TRUE(WaitFor([&] { return activations == expectedActivations; }));
        EXPECT_EQ(Tokens().back(), test.expected);
    }

    // The second copy's own side sends what it is given.
    NotifyActivationServer(folder.String(), "from-the-second-copy");
    ASSERT_TRUE(WaitFor([&] { return activations == expectedActivations + 1; }));
    EXPECT_EQ(Tokens().back(), "from-the-second-copy");
}

TEST_F(ActivationServerTest, RefusesAFolderPathTooLongForASocket) {
    const std::string longFolder = folder.String() + "/" + std::string(120, 'a');
    fs::create_directory(longFolder);
    EXPECT_FALSE(server.Start(longFolder));
}

TEST_F(ActivationServerTest, IgnoresOtherUsers) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    ASSERT_TRUE(server.Start(folder.String()));
    // Open the way to the socket, so only the peer check stands between.
    chmod(folder.Path().c_str(), 0711);
    chmod(SocketPath().c_str(), 0777);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    // The child only makes system calls: the server's thread runs in the parent.
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const int connected =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        _exit(connected == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not reach the socket";

    ASSERT_TRUE(WaitFor([&] { return rejections == 1; }));
    EXPECT_EQ(rejectedUid, 65534);
    EXPECT_EQ(activations, 0);
    NotifyActivationServer(folder.String());
    EXPECT_TRUE(WaitFor([&] { return activations == 1; }));
}
