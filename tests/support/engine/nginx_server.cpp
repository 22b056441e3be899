/*
 * Runs nginx as a child process and reads its access log back as structured requests. The
 * constructor retries Launch, which picks a port, has a separate program write the configuration,
 * starts nginx and polls a probe path until the answer shows that this very server is up. Requests
 * and ClearRequests share the log through skipped, a count of lines to pass over, so the log is
 * not cut while nginx has it open. pid is positive only while there is a child still to be waited
 * for, and Running and Stop go by that.
 */
#include "nginx_server.h"

#include "child_process.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kLaunchAttempts = 5;

// A port that was free a moment ago; nginx may still lose it to another
// process, which Launch notices and retries.
int PickPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, and getsockname then tells which. On failure the
    // function returns 0, which Launch takes as a failed attempt.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

std::string RandomToken() {
    std::random_device device;
    return std::to_string(device()) + "-" + std::to_string(device());
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    // getline yields no field after a final separator: "a|b|" gives two fields, not three.
    // Requests counts fields, so this matters there.
    while (std::getline(stream, field, separator)) {
        fields.push_back(field);
    }
    return fields;
}

} // namespace

NginxServer::NginxServer(const std::filesystem::path& folder, const std::filesystem::path& root,
                         const std::string& certificateFile, const std::string& keyFile)
    : folder(folder), root(root), certificateFile(certificateFile), keyFile(keyFile) {
    // Each attempt asks for a port again, so losing one to another process is not final. After
    // five failures pid is still -1 and Running() returns false; nothing is thrown.
    for (int attempt = 0; attempt < kLaunchAttempts && !Launch(); ++attempt) {
    }
}

NginxServer::~NginxServer() {
    Stop();
}

std::string NginxServer::Url(const std::string& path) const {
    return (certificateFile.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
           std::to_string(port) + path;
}

bool NginxServer::Launch() {
    port = PickPort();
    if (port == 0) {
        return false;
    }
    // A fresh token for each attempt lets the probe below tell this nginx from another server that
    // answers on the same port.
    const std::string token = RandomToken();
    const std::string prefix = folder.string() + "/";
    const std::string conf = (folder / "nginx.conf").string();
    // One process that serves: the one that Stop ends.
    std::vector<std::string> writer = {KORVATH_NGINX_CONF, "--single-process", "-o", conf};
    writer.insert(writer.end(), {"--port", std::to_string(port), "--root", root.string()});
    writer.insert(writer.end(), {"--logs", folder.string(), "--probe", token});
    writer.insert(writer.end(), {"--access-log", prefix + "access.log:ranges"});
    if (!certificateFile.empty()) {
        writer.insert(writer.end(), {"--tls", certificateFile, keyFile});
    }
    if (CChildProcess(writer, {}, prefix + "nginx_conf.log").Wait(std::chrono::seconds(30)) != 0) {
        return false;
    }
    // Lines from an earlier run in this folder would otherwise show up in Requests. The log goes
    // before nginx starts, and skipped returns to 0 to match the new one.
    std::filesystem::remove(folder / "access.log");
    skipped = 0;

    const std::string errorLog = prefix + "error.log";
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    // An exec call returns only when it fails, so the second one, which searches PATH, runs just
    // when the fixed path did not work. If both fail, _exit ends the child without running the
    // test process's exit handlers, and the waitpid below sees it end.
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out =
            ::open((prefix + "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e",
                errorLog.c_str(), static_cast<char*>(nullptr));
        ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", errorLog.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid = child;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG keeps this from blocking while nginx runs. Once the child has been collected
        // here its pid may be reused, so it is forgotten at once and Stop cannot signal a
        // stranger.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1; // lost the port or failed to start
            return false;
        }
        std::unique_ptr<httplib::Client> client;
        if (certificateFile.empty()) {
            client = std::make_unique<httplib::Client>("127.0.0.1", port);
        } else {
            client = std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(port));
            client->enable_server_certificate_verification(false); // only the probe
        }
        // A short limit brings the loop back soon to the check for an exited child and to the
        // deadline.
        client->set_connection_timeout(std::chrono::milliseconds(200));
        const httplib::Result probe = client->Get("/__probe");
        if (probe && probe->status == 200 && probe->body == token) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

void NginxServer::Stop() {
    // Launch may already have stopped the child before the destructor runs; the reset to -1 makes
    // a second call do nothing. The blocking waitpid means nginx has exited by the time this
    // returns.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
}

std::vector<NginxRequest> NginxServer::Requests(size_t minimum) const {
    // After five seconds whatever has been logged is returned, even if it is fewer than minimum,
    // so callers should check the size.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<NginxRequest> requests;
    for (;;) {
        requests.clear();
        std::ifstream log(folder / "access.log");
        std::string line;
        size_t index = 0;
        while (std::getline(log, line)) {
            // Lines are counted before the field check below, just as ClearRequests counts them;
            // otherwise a malformed line would shift what is skipped.
            if (index++ < skipped) {
                continue;
            }
            const std::vector<std::string> fields = Split(line, '|');
            if (fields.size() != 7) {
                continue;
            }
            NginxRequest request;
            request.requestLine = fields[0];
            request.uri = fields[1];
            // nginx logs "-" for a value that is absent.
            request.range = fields[2] == "-" ? std::string() : fields[2];
            request.status = std::atoi(fields[3].c_str());
            request.bodyBytes = std::strtoull(fields[4].c_str(), nullptr, 10);
            request.connection = std::strtoull(fields[5].c_str(), nullptr, 10);
            request.protocol = fields[6];
            requests.push_back(request);
        }
        if (requests.size() >= minimum || std::chrono::steady_clock::now() >= deadline) {
            return requests;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void NginxServer::ClearRequests() {
    std::ifstream log(folder / "access.log");
    std::string line;
    size_t count = 0;
    while (std::getline(log, line)) {
        ++count;
    }
    // With 3 lines logged, skipped becomes 3 and the next Requests starts at the fourth. A request
    // whose line is written later still counts as new.
    skipped = count;
}
