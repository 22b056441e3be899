#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One request as the server saw it.
struct RecordedRequest {
    std::string method;
    std::string target; // raw request target, before decoding
    std::string path;   // decoded path
    std::string version;
    httplib::Headers headers;
    int remotePort = -1; // the client's port: equal for requests on one connection

    // Value of the header (case-insensitive name), empty when absent.
    std::string Header(const std::string& name) const;
    size_t HeaderCount(const std::string& name) const;
};

// An in-process HTTP server on 127.0.0.1 and an ephemeral port, scripted by
// the test through Server(). Every request is recorded before it is routed.
class CTestHttpServer {
public:
    // noDelay: every write goes out at once (TCP_NODELAY). Without it a body
    // written after its headers may wait for the client's delayed
    // acknowledgement, about 40 ms per answer.
    explicit CTestHttpServer(bool noDelay = false);
    // An https server with the certificate chain and the key in PEM files.
    CTestHttpServer(const std::string& certificateFile, const std::string& keyFile);
    ~CTestHttpServer();
    CTestHttpServer(const CTestHttpServer&) = delete;
    CTestHttpServer& operator=(const CTestHttpServer&) = delete;

    // Register handlers here before the first request.
    httplib::Server& Server() { return *server; }

    int Port() const { return port; }
    // "http://127.0.0.1:<port>" (or https) followed by path.
    std::string Url(const std::string& path = "") const;

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();

    // Set when the server is being torn down; handlers that stall or stream
    // without end poll it and give up.
    bool Stopping() const { return stopping.load(); }

    // Serves body at path; a Range header is honoured (206) unless ignoreRange.
    void ServeFile(const std::string& path, std::string body, bool ignoreRange = false);

private:
    void Listen(bool noDelay);

    std::unique_ptr<httplib::Server> server;
    std::string scheme = "http";
    int port = -1;
    std::thread listener;
    std::atomic<bool> stopping{false};
    mutable std::mutex requestsLock;
    std::vector<RecordedRequest> requests;
};

// A port on 127.0.0.1 that refuses connections: a socket bound to it and not
// listening holds it, so no other test can take it while this object lives.
class CRefusedPort {
public:
    CRefusedPort();
    ~CRefusedPort();
    CRefusedPort(const CRefusedPort&) = delete;
    CRefusedPort& operator=(const CRefusedPort&) = delete;

    int Port() const { return port; }
    std::string Url(const std::string& path = "") const;

private:
    std::intptr_t socketFd = -1;
    int port = -1;
};

// A port on 127.0.0.1 where a connect neither succeeds nor fails: its
// listening socket's accept queue is kept full, so the kernel drops every
// further connection request until this object goes.
class CStalledPort {
public:
    CStalledPort();
    ~CStalledPort();
    CStalledPort(const CStalledPort&) = delete;
    CStalledPort& operator=(const CStalledPort&) = delete;

    int Port() const { return port; }
    std::string Url(const std::string& path = "") const;

private:
    std::intptr_t listener = -1;
    std::vector<std::intptr_t> fillers;
    int port = -1;
};
