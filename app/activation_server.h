#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Name of the activation socket in the private runtime folder.
inline constexpr char kActivationEndpoint[] = "DWonloader";
inline constexpr size_t kMaxActivationToken = 512;
inline constexpr int kActivationReadMs = 200;
inline constexpr size_t kMaxWaitingPeers = 64;

// Listens on the activation socket of a folder and calls activate once per
// connection from a process of this user, with the activation token the peer
// sent (empty when it sent none: an older peer sends nothing). A token is at
// most kMaxActivationToken bytes of printable ASCII; anything else reads as
// none. A peer of another user is closed unread; a peer of this user gets
// kActivationReadMs to send its token and close while the server goes on
// serving the others (at most kMaxWaitingPeers wait; beyond them a peer is
// served at once without its token), so none can hold the server up.
// rejected gets the refused peer's user id, -1 when it cannot be told.
// activate and rejected run on the server's own thread.
//
// On Windows the first copy serves the local RPC interface InstanceActivation
// instead (protocol "ncalrpc", endpoint kActivationEndpoint): the folder is
// not used, a call carries no token, only calls of this user are admitted
// (rejected gets -1), activate runs on the runtime's threads, and a process
// serves at most one server at a time.
class CActivationServer {
public:
    CActivationServer(std::function<void(const std::string& token)> activate,
                      std::function<void(int64_t)> rejected = {});
    ~CActivationServer();
    CActivationServer(const CActivationServer&) = delete;
    CActivationServer& operator=(const CActivationServer&) = delete;

    // Binds and starts serving; the caller must hold the folder's instance
    // lock, which entitles it to remove a stale socket left by a dead holder.
    bool Start(const std::string& folder);
    // Ends serving and waits for the server thread; no call of activate runs
    // after it returns. The socket file is removed.
    void Stop();

    // The platform's server reports each call of this user, with its token,
    // and each refused caller, with its user id, here.
    void Activated(const std::string& token);
    void Rejected(int64_t user);

private:
    // The platform's listening side: a socket and its thread on Linux, the
    // registered interface on Windows.
    struct Listener;

    std::function<void(const std::string&)> activate;
    std::function<void(int64_t)> rejected;
    std::unique_ptr<Listener> listener;
};

// The second copy's side: connects to the folder's activation socket, sends
// token (may be empty) and closes. Every failure is ignored; it never waits on
// the server. On Windows it lets the first copy take the foreground and makes
// the one empty call (no token), ignoring every failure as well.
void NotifyActivationServer(const std::string& folder, const std::string& token = {});
