#pragma once

#include "manifest_builder.h"
#include "reply_fault.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One request for a range of a client file, as the server answered it.
struct ServedRange {
    int run = 0;     // SetRun's value when the request arrived
    size_t file = 0; // index into the client's files
    uint64_t first = 0;
    uint64_t last = 0; // inclusive, as requested
    ReplyFault fault = ReplyFault::None;
    uint64_t bytesSent = 0; // body bytes handed to the connection
    bool complete = false;  // the whole body was handed over
    std::chrono::steady_clock::time_point arrived;
};

// Serves a test client on 127.0.0.1: its manifest at /manifest.txt and its
// files under /client, each range request answered with an honest 206 or,
// for chosen pieces, with a scripted fault. Every range request is recorded
// with the bytes sent for it. Hooks run on the server's threads; set them
// before the first request.
class CClientServer {
public:
    explicit CClientServer(std::vector<TestFile> files);
    ~CClientServer();
    CClientServer(const CClientServer&) = delete;
    CClientServer& operator=(const CClientServer&) = delete;

    std::string ManifestUrl() const { return server.Url("/manifest.txt"); }
    const std::vector<TestFile>& Files() const { return files; }
    // The bytes of files[file] from offset, length bytes (fewer at its end).
    std::string Slice(size_t file, uint64_t offset, uint64_t length) const;
    uint64_t FileSize(size_t file) const;

    // Answers the requests for the piece of files[file] that begins at first
    // with fault: every one, or only the next times ones.
    void SetFault(size_t file, uint64_t first, ReplyFault fault, int times = -1);
    // Tags the requests that arrive from now on and restarts the run's counts.
    void SetRun(int run);
    std::vector<ServedRange> Served() const;
    int ManifestRequests() const;

    // Before the manifest's last byte is handed over: the client cannot have
    // the whole manifest yet.
    std::function<void()> onManifestLastByte;
    // After each block of an honest body, with the honest body bytes of the
    // current run handed over so far.
    std::function<void(uint64_t runBytes)> onBodyBytes;
    // After an honest body was handed over whole, with the number of such
    // bodies in the current run.
    std::function<void(int runPieces)> onPieceSent;

private:
    void AnswerManifest(httplib::Response& response);
    // A range that begins inside files[file], as the range handler passes it on.
    void AnswerRange(size_t file, uint64_t first, uint64_t last, httplib::Response& response);
    void AnswerHonest(size_t record, uint64_t first, uint64_t length, httplib::Response& response);
    void AnswerFault(size_t record, ReplyFault fault, uint64_t first, uint64_t last,
                     httplib::Response& response);
    // Hands body over in blocks after the status and headers already set.
    void SendFixed(size_t record, httplib::Response& response, std::string body);
    void AddSent(size_t record, uint64_t bytes);
    std::string FileUrlTarget(size_t file, uint64_t first, uint64_t length);
    const std::string& GzipBomb(size_t file, uint64_t first, uint64_t length);

    std::vector<TestFile> files;
    std::vector<std::vector<uint64_t>> pieceOffsets; // per file, each piece's first byte
    std::map<std::string, size_t> fileByPath;
    std::vector<httplib::Server::Handler> rangeHandlers; // per file
    std::string manifest;
    CTempDir temp; // local files that file:// redirects point to

    mutable std::mutex lock;
    std::map<std::pair<size_t, uint64_t>, ReplyFault> faults;
    std::map<std::pair<size_t, uint64_t>, int> faultsLeft; // absent: without end
    std::map<std::pair<size_t, uint64_t>, std::string> gzipBombs;
    int run = 0;
    uint64_t runBytes = 0;
    int runPieces = 0;
    int manifestRequests = 0;
    std::vector<ServedRange> served;

    // Last: it stops, and its handlers end, before the state they use goes.
    // Each write goes out at once, so that the moment a body is sent is the
    // moment the client can have it.
    CTestHttpServer server{true};
};
