/*
 * Runs a cpp-httplib server on a background thread of the test process and keeps a record of the
 * requests it gets. Both constructors end in Listen, which binds, starts the thread and returns
 * once the server runs; the destructor stops the server and joins the thread. Server threads
 * append to the record while the test reads it, so a mutex guards it.
 */
#include "test_http_server.h"

#include <chrono>
#include <stdexcept>

std::string RecordedRequest::Header(const std::string& name) const {
    // Headers is a multimap, so a repeated header yields just one of its values here; HeaderCount
    // shows the repetition.
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

size_t RecordedRequest::HeaderCount(const std::string& name) const {
    return headers.count(name);
}

CTestHttpServer::CTestHttpServer(bool noDelay) : server(std::make_unique<httplib::Server>()) {
    Listen(noDelay);
}

CTestHttpServer::CTestHttpServer(const std::string& certificateFile, const std::string& keyFile)
    : scheme("https") {
    auto secure = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str());
    if (!secure->is_valid()) {
        throw std::runtime_error("test server: cannot load " + certificateFile);
    }
    server = std::move(secure);
    Listen(false);
}

void CTestHttpServer::Listen(bool noDelay) {
    // Short keep-alive so that teardown never waits long for idle connections.
    server->set_keep_alive_timeout(2);
    // Set before the bind: accepted connections take it from the listener.
    server->set_tcp_nodelay(noDelay);
    // This runs before a route is looked up, so a request that no handler matches is recorded too.
    // Unhandled lets normal routing go on.
    server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordedRequest record{request.method,  request.target,  request.path,
                               request.version, request.headers, request.remote_port};
        std::lock_guard<std::mutex> guard(requestsLock);
        requests.push_back(std::move(record));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port = server->bind_to_any_port("127.0.0.1");
    // Thrown before the thread exists, so there is nothing to join.
    if (port <= 0) {
        throw std::runtime_error("test server: cannot bind 127.0.0.1");
    }
    listener = std::thread([this] { server->listen_after_bind(); });
    // stop() only reaches a server that runs: a teardown before that would
    // leave the listener in accept() for good.
    while (!server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CTestHttpServer::~CTestHttpServer() {
    // Set first, so that handlers polling Stopping() return and the join below can finish.
    stopping = true;
    server->stop();
    listener.join();
}

std::string CTestHttpServer::Url(const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

std::vector<RecordedRequest> CTestHttpServer::Requests() const {
    std::lock_guard<std::mutex> guard(requestsLock);
    return requests;
}

size_t CTestHttpServer::RequestCount() const {
    std::lock_guard<std::mutex> guard(requestsLock);
    return requests.size();
}

void CTestHttpServer::ClearRequests() {
    std::lock_guard<std::mutex> guard(requestsLock);
    requests.clear();
}

void CTestHttpServer::ServeFile(const std::string& path, std::string body, bool ignoreRange) {
    // The handler owns the body, which lets the content provider below refer to it after this call
    // has returned.
    server->Get(path, [body = std::move(body), ignoreRange](const httplib::Request& request,
                                                            httplib::Response& response) {
        if (ignoreRange && !request.ranges.empty()) {
            // A chunked body is never cut to the requested range.
            response.status = 200;
            response.set_chunked_content_provider(
                "application/octet-stream", [&body](size_t offset, httplib::DataSink& sink) {
                    // The first call has offset 0 and writes the whole body; the next has offset
                    // body.size() and ends the answer.
                    if (offset < body.size()) {
                        sink.write(body.data() + offset, body.size() - offset);
                    } else {
                        sink.done();
                    }
                    return true;
                });
            return;
        }
        response.set_content(body, "application/octet-stream");
    });
}
