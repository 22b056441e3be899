// The time from a job's Resume to its first request, measured on a listening
// socket of its own on 127.0.0.1. The job waits idle before each Resume for a
// time that lands at a different point of the worker's 1000 ms idle wait.
//
//   resume_latency [RUNS]
//
// Prints one line per run and then one JSON line:
//   {"runs":20,"median_ms":0.41,"max_ms":0.93,"over_100ms":0}

#include "files_download.h"
#include "job_options.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Accepts connections until the socket is shut, noting when a request's head
// has arrived and answering 404, so that the job's list fails and its worker
// idles.
void Serve(int listener, std::atomic<int64_t>& requestAt) {
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            head.append(buffer, static_cast<size_t>(got));
        }
        int64_t none = 0;
        requestAt.compare_exchange_strong(none, NowNs());
        static const char kAnswer[] =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const ssize_t sent = ::write(connection, kAnswer, sizeof kAnswer - 1);
        ::close(connection);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("resume_latency: listen");
        return 2;
    }
    std::atomic<int64_t> requestAt{0};
    std::thread server(Serve, listener, std::ref(requestAt));

    char folder[] = "/tmp/resume-latency.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("resume_latency: mkdtemp");
        return 2;
    }
    JobOptions options;
    options.manifestUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/m.txt";
    std::vector<double> delays;
    for (int run = 0; run < runs; ++run) {
        CFilesDownload job(options);
        job.Start(std::u16string(folder, folder + sizeof folder - 1), nullptr);
        // Past the first idle wait's start, at a point spread over the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (run * 613) % 1000));
        requestAt = 0;
        const int64_t resumed = NowNs();
        job.Resume();
        while (requestAt.load() == 0 && NowNs() - resumed < 10'000'000'000) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const int64_t at = requestAt.load();
        const double ms = at == 0 ? 10000.0 : static_cast<double>(at - resumed) / 1e6;
        std::printf("run %d: %.2f ms\n", run + 1, ms);
        delays.push_back(ms);
        job.Shutdown();
    }
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
    ::rmdir(folder);

    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const auto late =
        std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 100; });
    std::printf("{\"runs\":%zu,\"median_ms\":%.2f,\"max_ms\":%.2f,\"over_100ms\":%ld}\n", n, median,
                sorted.back(), static_cast<long>(late));
    return 0;
}
