#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One request as nginx logged it.
struct NginxRequest {
    std::string requestLine; // as received, e.g. "GET /a%20b HTTP/1.1"
    std::string uri;         // decoded path
    std::string range;       // the Range header, empty when none was sent
    int status = 0;
    uint64_t bodyBytes = 0;
    uint64_t connection = 0; // nginx's serial number of the connection
    std::string protocol;    // "HTTP/1.1", "HTTP/2.0"
};

// A private nginx serving root on 127.0.0.1 at an ephemeral port, run in the
// foreground as a child process with its configuration, logs and temp files
// in its own folder. Killed by the destructor (and with the test process).
class NginxServer {
public:
    // folder: a private, existing folder for the server's files. With a
    // certificate chain and its key (PEM files), it serves https with HTTP/2.
    NginxServer(const std::filesystem::path& folder, const std::filesystem::path& root,
                const std::string& certificateFile = "", const std::string& keyFile = "");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Running() const { return pid > 0; }
    int Port() const { return port; }
    std::string Url(const std::string& path) const;

    // Requests logged so far, in order. Waits briefly until at least minimum
    // are logged (nginx writes a line once a response is finished).
    std::vector<NginxRequest> Requests(size_t minimum = 0) const;
    // Forgets the requests logged so far.
    void ClearRequests();

private:
    bool Launch();
    void Stop();

    std::filesystem::path folder;
    std::filesystem::path root;
    std::string certificateFile;
    std::string keyFile;
    int port = 0;
    int pid = -1;
    size_t skipped = 0;
};
