/*
 * Tests FetchRange, which reads one byte range of a URL into a buffer, counts the bytes in the
 * job's progress fields as they come, and ends as complete, cancelled or failed. The calls run on
 * the test's own thread and the job's worker is never started: running is set by hand, and the
 * fields are prepared and read directly, under the lock where a second thread takes part.
 * Time-outs and rates follow the fake clock, so a minute passes in moments. Local servers play the
 * other side, with answers that stall, trickle, break off, redirect or never end, and the TLS
 * tests add https servers with certificates made for the run.
 */
#include "fake_clock.h"
#include "files_download.h"
#include "http_fetch.h"
#include "http_session.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Options with nothing but the clock set. They hold a pointer to it, so the clock must outlive the
// job.
JobOptions WithClock(CJobClock& clock) {
    JobOptions options;
    options.clock = &clock;
    return options;
}

// Byte i is (i * 131 + seed) mod 256: with seed 7 the bytes begin 7, 138, 13. The pattern repeats
// only after 256 bytes, so a range that starts a few bytes off is noticed, and a shorter result is
// a prefix of a longer one with the same seed.
std::string Bytes(size_t count, unsigned seed = 7) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    }
    return bytes;
}

// Serves what the provider writes with the chunked transfer coding.
void ServeStream(CTestHttpServer& server, const std::string& path,
                 std::function<bool(size_t offset, httplib::DataSink& sink)> provider) {
    // The provider is copied into the handler, which stays with the server after this function
    // returns. It is called repeatedly with the number of bytes written so far; returning false
    // breaks the answer off.
    server.Server().Get(path, [provider](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", provider);
    });
}

class FetchRangeTest : public ::testing::Test {
protected:
    // A fetch gives up when it finds running false, so the flag Resume would set is set by hand.
    void SetUp() override { job.running = true; }

    // Both first and last are part of the range: 512 to 611 is 100 bytes. Each call opens a
    // session of its own, and the buffer is not emptied here, so a test that fetches twice clears
    // it in between.
    FetchResult Fetch(const std::string& path, uint32_t first = 0, uint32_t last = kOpenEnd,
                      size_t maxBytes = 1u << 20) {
        return FetchRange(first, job, buffer, Utf8ToUtf16(server.Url(path)), last, OpenSession(job),
                          maxBytes);
    }

    std::string Body() const { return std::string(buffer.begin(), buffer.end()); }

    // For threads that watch a fetch while it runs on the test's thread, hence the lock.
    uint64_t InFlight() {
        std::lock_guard<std::mutex> guard(job.lock);
        return job.inFlightBytes;
    }

    // Declared first, destroyed last: the job closes its connections first.
    CTestHttpServer server;
    // Declared before the job, which keeps a pointer to it and so must be destroyed first.
    CFakeClock clock{5000};
    CFilesDownload job{WithClock(clock)};
    std::vector<char> buffer;
};

TEST_F(FetchRangeTest, SendsTheExactRequestAndReusesTheConnection) {
    const std::string body = Bytes(700);
    server.ServeFile("/data/file.bin", body);

    ASSERT_EQ(Fetch("/data/file.bin"), FetchComplete);
    EXPECT_EQ(Body(), body);
    buffer.clear();
    // A range inside the file, to show that an open end is sent as "bytes=0-" and a closed one
    // with both its limits.
    ASSERT_EQ(Fetch("/data/file.bin", 512, 611), FetchComplete);
    EXPECT_EQ(Body(), body.substr(512, 100));

    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const char* ranges[] = {"bytes=0-", "bytes=512-611"};
    for (size_t i = 0; i < 2; ++i) {
        const RecordedRequest& request = requests[i];
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/data/file.bin");
        EXPECT_EQ(request.version, "HTTP/1.1");
        // A second Range header would leave it to the server which of them counts.
        EXPECT_EQ(request.HeaderCount("Range"), 1u);
        EXPECT_EQ(request.Header("Range"), ranges[i]);
        EXPECT_EQ(request.Header("User-Agent"), "FilesDownload");
        EXPECT_EQ(request.Header("Pragma"), "no-cache");
        EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    }
    // Each call has its own session, but the keep-alive connection is shared.
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

TEST_F(FetchRangeTest, CountsEveryChunkOfAtMost1024BytesUnderTheLock) {
    server.ServeFile("/piece", Bytes(2500));
    // The tick is read under the lock right after each chunk's additions.
    std::vector<uint64_t> inFlight;
    std::vector<uint32_t> window;
    clock.onTick = [&] {
        // The tick may be read more than once for the same count, so only changes are recorded;
        // the leading 0 is a reading from before the first chunk.
        if (inFlight.empty() || inFlight.back() != job.inFlightBytes) {
            inFlight.push_back(job.inFlightBytes);
            window.push_back(job.windowBytes);
        }
    };
    job.windowStartTick = clock.tick; // no window closes

    ASSERT_EQ(Fetch("/piece"), FetchComplete);
    // 2500 bytes are counted as 1024 + 1024 + 452.
    EXPECT_EQ(inFlight, (std::vector<uint64_t>{0, 1024, 2048, 2500}));
    EXPECT_EQ(window, (std::vector<uint32_t>{0, 1024, 2048, 2500}));
    EXPECT_EQ(Body(), Bytes(2500));
}

// A body longer than maxBytes is read up to maxBytes and no further: the
// caller sees a body one byte over its own cap and rejects it.
TEST_F(FetchRangeTest, ReadingStopsAtMaxBytes) {
    server.ServeFile("/long", Bytes(5000));
    // 1024 ends exactly on a chunk, 2001 falls inside the second one, and 4999 leaves a single
    // byte unread.
    for (const size_t maxBytes : {size_t{1}, size_t{1024}, size_t{2001}, size_t{4999}}) {
        SCOPED_TRACE(maxBytes);
        buffer.clear();
        {
            std::lock_guard<std::mutex> guard(job.lock);
            // Set back by hand so that the check below sees this round's bytes alone.
            job.inFlightBytes = 0;
        }
        // Stopping at the cap counts as complete: the result does not tell a cut body from a whole
        // one, only the length does.
        ASSERT_EQ(Fetch("/long", 0, kOpenEnd, maxBytes), FetchComplete);
        EXPECT_EQ(Body(), Bytes(5000).substr(0, maxBytes));
        EXPECT_EQ(InFlight(), maxBytes);
    }
}

TEST_F(FetchRangeTest, RateWindowOnAWrappingTick) {
    struct Row {
        const char* name;
        uint32_t windowStart;
        uint32_t windowBytes;
        uint32_t elapsed;
        uint32_t rate;        // expected bytesPerSecond
        uint32_t windowAfter; // expected windowBytes
        bool windowRestarted;
    };
    // The rate is (windowBytes + 1000) * 1000 / elapsed, rounded down: 3000 * 1000 / 1500 = 2000.
    // In the third row the tick goes from 0xFFFFFFFF to 999, and the unsigned difference is still
    // 1000. In the fourth, 4000000000 * 1000 needs 64 bits on the way to 2666666666. At 999 ms the
    // window stays open, so the old rate of 77 stands and the bytes add up to 3000.
    const Row rows[] = {
        {"1500 ms, 3000 bytes", 10000, 2000, 1500, 2000, 0, true},
        {"across the wrap", 0xFFFFFA00u, 2000, 1500, 2000, 0, true},
        {"exactly 1000 ms", 0xFFFFFFFFu, 0, 1000, 1000, 0, true},
        {"beyond 32-bit products", 7, 4000000000u - 1000, 1500, 2666666666u, 0, true},
        {"window still open", 0xFFFFFF00u, 2000, 999, 77, 3000, false},
    };
    server.ServeFile("/k", Bytes(1000));
    for (const Row& row : rows) {
        job.windowStartTick = row.windowStart;
        job.windowBytes = row.windowBytes;
        job.bytesPerSecond = 77;
        job.inFlightBytes = 0;
        // The clock then stands still during the fetch, so the elapsed time is exactly the row's.
        clock.Set(row.windowStart + row.elapsed);
        buffer.clear();
        ASSERT_EQ(Fetch("/k"), FetchComplete) << row.name;
        EXPECT_EQ(job.bytesPerSecond, row.rate) << row.name;
        EXPECT_EQ(job.windowBytes, row.windowAfter) << row.name;
        // A closed window starts anew at the tick that closed it; an open one keeps its start.
        EXPECT_EQ(job.windowStartTick,
                  row.windowRestarted ? row.windowStart + row.elapsed : row.windowStart)
            << row.name;
        EXPECT_EQ(job.inFlightBytes, 1000u) << row.name;
    }
}

TEST_F(FetchRangeTest, StopsAfterTheChunkThatFindsThePause) {
    server.ServeFile("/long", Bytes(10000));
    // Runs in the middle of counting, when the first chunk has been added. That chunk has to stay
    // in the buffer and in the count, and no second one may follow.
    clock.onTick = [&] {
        if (job.inFlightBytes == 1024) {
            job.running = false; // paused while the first chunk was counted
        }
    };
    EXPECT_EQ(Fetch("/long"), FetchCancelled);
    EXPECT_EQ(buffer.size(), 1024u);
    EXPECT_EQ(job.inFlightBytes, 1024u);
    EXPECT_EQ(Body(), Bytes(10000).substr(0, 1024));
}

// Sends ten bytes, then nothing until released. The flag is shared with the
// handler, which may still run after the test body has ended.
class StallingServer {
public:
    explicit StallingServer(CTestHttpServer& server) {
        ServeStream(server, "/stall",
                    [flag = released, &server](size_t offset, httplib::DataSink& sink) {
                        if (offset == 0) {
                            return sink.write("0123456789", 10);
                        }
                        // Also ends when the server stops or the client has closed the connection,
                        // so the handler never waits for a release that does not come.
                        while (!server.Stopping() && !flag->load() && sink.is_writable()) {
                            std::this_thread::sleep_for(5ms);
                        }
                        return false;
                    });
    }
    // Frees the handler even when a test leaves early through a failed assertion.
    ~StallingServer() { Release(); }

    void Release() { released->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(FetchRangeTest, PauseTakesEffectWhileNoByteArrives) {
    StallingServer stall(server);
    // A server that never answers: no header, no byte.
    auto silentReleased = std::make_shared<std::atomic<bool>>(false);
    server.Server().Get(
        "/silent", [silentReleased, this](const httplib::Request&, httplib::Response& response) {
            // Waits before anything of the response is set, so the client does not even get a
            // header.
            while (!silentReleased->load() && !server.Stopping()) {
                std::this_thread::sleep_for(5ms);
            }
            response.set_content("late", "text/plain");
        });
    struct Row {
        const char* path;
        std::string received; // before the stall
    };
    for (const Row& row : {Row{"/stall", "0123456789"}, Row{"/silent", ""}}) {
        // The pause of the previous row left this false, and the next fetch would be cancelled at
        // once.
        job.running = true;
        job.inFlightBytes = 0;
        buffer.clear();
        server.ClearRequests();
        std::chrono::steady_clock::time_point pausedAt;
        // Fetch blocks the test's thread, so the pause has to come from another one.
        std::thread pauser([&] {
            // Pauses only when the request has arrived and the bytes before the stall are counted;
            // for the silent path that is the request alone.
            ASSERT_TRUE(WaitFor(
                [&] { return server.RequestCount() == 1 && InFlight() == row.received.size(); }));
            std::this_thread::sleep_for(100ms);
            pausedAt = std::chrono::steady_clock::now();
            job.Pause();
        });
        const FetchResult result = Fetch(row.path);
        const auto returnedAt = std::chrono::steady_clock::now();
        // Joined before pausedAt is read, since the other thread writes it.
        pauser.join();
        EXPECT_EQ(result, FetchCancelled) << row.path;
        // What came before the pause stays in the buffer.
        EXPECT_EQ(Body(), row.received) << row.path;
        // Well below the receive time-out: the progress callback runs about once a second.
        EXPECT_LT(returnedAt - pausedAt, 5s) << row.path;
    }
    silentReleased->store(true);
    stall.Release();
}

TEST_F(FetchRangeTest, ReceiveTimeOutFailsAStalledTransfer) {
    StallingServer stall(server);
    std::atomic<bool> returned{false};
    std::thread stopwatch([&] {
        // The ten bytes have to be in first, so that the silence is measured from the last of
        // them.
        ASSERT_TRUE(WaitFor([&] { return InFlight() == 10; }));
        // 59 s of the job's clock must not be enough, and the further second below brings it to
        // 60. The real sleep in between gives a fetch that gave up too early time to return.
        clock.Advance(59000);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(returned.load()) << "gave up before 60 s without a byte";
        clock.Advance(1000);
    });
    const FetchResult result = Fetch("/stall");
    returned = true;
    stopwatch.join();
    stall.Release();
    EXPECT_EQ(result, FetchFailed);
    EXPECT_EQ(Body(), "0123456789");
    // A failed fetch does not take back the bytes it has counted or stored.
    EXPECT_EQ(InFlight(), 10u);
}

TEST_F(FetchRangeTest, EndlessBodyStopsAtTheCap) {
    const std::string block = Bytes(4096);
    // The provider never ends the body by itself while the server runs, so only the cap can
    // complete this fetch.
    ServeStream(server, "/endless", [block, this](size_t, httplib::DataSink& sink) {
        return !server.Stopping() && sink.write(block.data(), block.size());
    });
    EXPECT_EQ(Fetch("/endless", 0, kOpenEnd, 100001), FetchComplete);
    EXPECT_EQ(buffer.size(), 100001u);
    EXPECT_EQ(job.inFlightBytes, 100001u);
    // A piece caller passes its length + 1 to see that a body is too long.
    buffer.clear();
    server.ServeFile("/long", Bytes(5000), true);
    // The range is 3000 bytes long, so the 3001st byte proves that the server sent more than it
    // was asked for.
    EXPECT_EQ(Fetch("/long", 0, 2999, 3001), FetchComplete);
    EXPECT_EQ(buffer.size(), 3001u);
}

TEST_F(FetchRangeTest, ErrorPageIsDeliveredAsData) {
    server.Server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html>not here</html>", "text/html");
    });
    // An HTTP error status is no failure here: the page arrives like a requested piece, and the
    // caller has to recognise it by its contents.
    EXPECT_EQ(Fetch("/missing", 0, 99), FetchComplete);
    EXPECT_EQ(Body(), "<html>not here</html>");
}

TEST_F(FetchRangeTest, EmptyBodyChangesNothing) {
    server.ServeFile("/empty", "");
    // The clock stands at 5000, far more than a second past this start, so a chunk would close the
    // window. With no chunk the window is not even looked at, and the old rate stays.
    job.windowStartTick = 1;
    job.bytesPerSecond = 5;
    EXPECT_EQ(Fetch("/empty"), FetchComplete);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(job.inFlightBytes, 0u);
    EXPECT_EQ(job.windowBytes, 0u);
    EXPECT_EQ(job.windowStartTick, 1u);
    EXPECT_EQ(job.bytesPerSecond, 5u);
}

TEST_F(FetchRangeTest, DroppedConnectionAndUnreachableServerFail) {
    const std::string part = Bytes(2000);
    server.Server().Get("/drop", [part](const httplib::Request&, httplib::Response& response) {
        // Announces 5000 bytes but sends 2000, so the client can tell that the body is cut short.
        response.set_content_provider(5000, "application/octet-stream",
                                      [part](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset == 0) {
                                              sink.write(part.data(), part.size());
                                              return true;
                                          }
                                          return false; // connection closed mid-body
                                      });
    });
    EXPECT_EQ(Fetch("/drop"), FetchFailed);
    // As with a time-out, the part that arrived is kept.
    EXPECT_EQ(Body(), part);
    EXPECT_EQ(job.inFlightBytes, 2000u);

    buffer.clear();
    job.inFlightBytes = 0;
    CRefusedPort refused;
    EXPECT_EQ(FetchRange(0, job, buffer, Utf8ToUtf16(refused.Url("/x")), kOpenEnd, OpenSession(job),
                         1000),
              FetchFailed);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(job.inFlightBytes, 0u);
    // With a session this call would be complete after its cap of 10 bytes, so the failure comes
    // from the null session.
    EXPECT_EQ(FetchRange(0, job, buffer, Utf8ToUtf16(server.Url("/drop")), kOpenEnd, nullptr, 10),
              FetchFailed);
}

TEST_F(FetchRangeTest, FollowsRedirectsWithTheRange) {
    server.ServeFile("/new", Bytes(300));
    server.Server().Get("/old", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/new");
    });
    ASSERT_EQ(Fetch("/old", 100, 199), FetchComplete);
    EXPECT_EQ(Body(), Bytes(300).substr(100, 100));
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/new");
    // The range has to go out again with the second request; without it the new address would
    // answer with all 300 bytes.
    EXPECT_EQ(requests[1].Header("Range"), "bytes=100-199");
}

TEST_F(FetchRangeTest, UsesTheUrlAsGivenEscapingOnlyWhatCannotStandRaw) {
    server.Server().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok", "text/plain");
    });
    struct Row {
        std::string given;  // after the authority
        std::string target; // as the server receives it
    };
    // Escapes already in the URL are left alone, so %20 does not become %2520. Characters outside
    // ASCII go out as their escaped UTF-8 bytes: the first one of the fifth row is %E5%AE%A2.
    const Row rows[] = {
        {"/v%20std/Installer_Manifest/Current.txt", "/v%20std/Installer_Manifest/Current.txt"},
        {"/m.txt?token=a%2Fb&x=1", "/m.txt?token=a%2Fb&x=1"},
        {"/m.txt#part", "/m.txt"}, // a fragment stays with the client
        {"/raw;a=b&c+d~!$'()*,@[]:/x", "/raw;a=b&c+d~!$'()*,@[]:/x"},
        {"/客户端/a b.txt", "/%E5%AE%A2%E6%88%B7%E7%AB%AF/a%20b.txt"},
        {"/\"<>\\^`{|}\x7f\x01", "/%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01"},
    };
    for (const Row& row : rows) {
        server.ClearRequests();
        buffer.clear();
        ASSERT_EQ(Fetch(row.given), FetchComplete) << row.given;
        const std::vector<RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << row.given;
        EXPECT_EQ(requests[0].target, row.target) << row.given;
    }
}

// Sends `rate` bytes for every second the test moves the job's clock on, in
// lockstep: the shared state survives the handler's last call.
struct TrickleState {
    std::atomic<int> seconds{0}; // seconds the test has allowed so far
    // Lets the whole rest of the body out at once, whatever the seconds allow.
    std::atomic<bool> flood{false};
};

TEST_F(FetchRangeTest, SlowSenderFailsAfter60sUnder1KiBPerSecond) {
    struct Row {
        const char* name;
        size_t rate;     // bytes per second of the job's clock
        int seconds;     // how long the test drives it
        FetchResult end; // the result
    };
    // The limit lies at 1024 bytes a second: the first sender stays below it for 60 s, the second
    // runs at twice that for 150 s and must not be stopped.
    const Row rows[] = {
        {"2 bytes a second", 2, 60, FetchFailed},
        {"2 KiB a second", 2048, 150, FetchComplete},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The 5000 extra bytes keep the body unfinished for as long as the driver moves the clock,
        // so the fetch cannot complete before the flood.
        const std::string body = Bytes(row.rate * row.seconds + 5000);
        auto state = std::make_shared<TrickleState>();
        const std::string path = "/trickle" + std::to_string(row.rate);
        ServeStream(server, path,
                    [state, body, rate = row.rate, this](size_t offset, httplib::DataSink& sink) {
                        while (!server.Stopping() && sink.is_writable()) {
                            // At 2 bytes a second and second 3, 6 bytes are allowed; with 4
                            // already sent, the next write carries 2.
                            const size_t allowed =
                                state->flood ? body.size()
                                             : std::min(body.size(), rate * state->seconds);
                            if (offset < allowed) {
                                return sink.write(body.data() + offset, allowed - offset);
                            }
                            if (offset == body.size()) {
                                // Ends the chunked body properly; returning false instead would
                                // look like a dropped connection.
                                sink.done();
                                return true;
                            }
                            std::this_thread::sleep_for(1ms);
                        }
                        return false;
                    });
        job.inFlightBytes = 0;
        buffer.clear();
        std::atomic<bool> returned{false};
        server.ClearRequests();
        // Moves the clock from a second thread, since Fetch holds the test's own until it ends.
        std::thread driver([&] {
            // The attempt's clock starts before its request goes out.
            ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 1; }));
            for (int second = 1; second <= row.seconds && !returned; ++second) {
                // The clock moves first and the bytes of that second follow. The wait below holds
                // the next step back until they are counted, so the clock is never more than one
                // second ahead of the data.
                clock.Advance(1000);
                state->seconds = second;
                ASSERT_TRUE(WaitFor([&] {
                    // The result ends the wait too: after a failure no more bytes would be
                    // counted.
                    return returned || InFlight() >= row.rate * static_cast<size_t>(second);
                }));
                if (second == 59) {
                    std::this_thread::sleep_for(300ms);
                    EXPECT_FALSE(returned.load()) << "gave up before 60 s";
                }
            }
            if (row.end == FetchFailed) {
                EXPECT_TRUE(WaitFor([&] { return returned.load(); })) << "still open after 60 s";
            }
            // The second row's fetch can only finish now, with the rest of its body.
            state->flood = true;
        });
        const FetchResult result = Fetch(path, 0, kOpenEnd, body.size() + 1);
        returned = true;
        driver.join();
        // Set again in case the driver left early through a failed assertion and never came to its
        // own release.
        state->flood = true;
        EXPECT_EQ(result, row.end);
        EXPECT_EQ(Body(), body.substr(0, buffer.size()));
        if (row.end == FetchComplete) {
            EXPECT_EQ(buffer.size(), body.size());
        } else {
            // The last second's bytes may come after the verdict.
            EXPECT_GE(buffer.size(), row.rate * 59);
            EXPECT_LE(buffer.size(), row.rate * 60);
        }
    }
}

// An https server whose certificate a private authority signed: trusted only
// through the authorities the job's options name.
TEST(FetchRangeTlsTest, TrustsThePrivateAuthorityOfItsOptions) {
    if (KORVATH_WINDOWS_BUILD) {
        GTEST_SKIP() << "checked only on a real Windows: Schannel's check of a certificate "
                        "name on an IP address, under certificates the openssl tool makes";
    }
    CTempDir temp;
    // The certificate files lie in temp, which is declared first and so outlives the server and
    // the jobs that name them.
    CTestCertificates certificates(temp.Path());
    ASSERT_TRUE(certificates.Made()) << "the openssl tool could not make the certificates";
    CTestHttpServer server(certificates.ServerCertificate(), certificates.ServerKey());
    const std::string body = Bytes(3000);
    server.ServeFile("/secure.bin", body);

    struct Row {
        const char* name;
        TlsTrust trust;
        bool trusted;
    };
    // Trust names a file first and a folder second, and either is enough. Left empty, it falls
    // back on authorities that do not know the test's own; naming the wrong one must fail as well.
    const Row rows[] = {
        {"libcurl's own authorities", {}, false},
        {"the authority's file", {certificates.CaFile(), ""}, true},
        {"the authority's folder", {"", certificates.CaFolder()}, true},
        {"another authority's file", {certificates.OtherCaFile(), ""}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CFakeClock clock;
        JobOptions options;
        options.clock = &clock;
        options.trust = row.trust;
        // A job of its own for each row: fetches of one job share a kept connection, and one
        // opened under another row's trust would skip the check.
        CFilesDownload job(std::move(options));
        job.running = true;
        std::vector<char> buffer;
        // 100 to 1099 is 1000 bytes, well under the cap of 2000, so the cap plays no part in the
        // result.
        const FetchResult result = FetchRange(
            100, job, buffer, Utf8ToUtf16(server.Url("/secure.bin")), 1099, OpenSession(job), 2000);
        EXPECT_EQ(result, row.trusted ? FetchComplete : FetchFailed);
        // Without trust no byte of the body may reach the buffer.
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
                  row.trusted ? body.substr(100, 1000) : std::string());
    }
}

// An https request that a redirect sends on to plain http fails and keeps
// nothing of it: the manifest, its .sig and the pieces all go this way. A
// redirect within https, or from http up to https, is followed.
TEST(FetchRangeTlsTest, RedirectMayNotLowerTheScheme) {
    if (KORVATH_WINDOWS_BUILD) {
        GTEST_SKIP() << "its certificates come from the openssl tool, which the test runs "
                        "through a POSIX shell";
    }
    CTempDir temp;
    CTestCertificates certificates(temp.Path());
    ASSERT_TRUE(certificates.Made()) << "the openssl tool could not make the certificates";
    CTestHttpServer plain;
    CTestHttpServer secure(certificates.ServerCertificate(), certificates.ServerKey());
    const std::string body = Bytes(3000);
    plain.ServeFile("/piece.bin", body);
    secure.ServeFile("/piece.bin", body);
    // All three lead to a file that the plain server really has, so only the change of scheme can
    // make them fail.
    for (const char* path : {"/Current.txt", "/Current.txt.sig", "/client/piece.bin"}) {
        secure.Server().Get(path, [&plain](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(plain.Url("/piece.bin"));
        });
    }
    secure.Server().Get("/moved.bin",
                        [&secure](const httplib::Request&, httplib::Response& response) {
                            response.set_redirect(secure.Url("/piece.bin"));
                        });
    plain.Server().Get("/up.bin", [&secure](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(secure.Url("/piece.bin"));
    });

    struct Row {
        const char* what;
        std::string url;
        FetchResult result;
        int curlCode;
        size_t plainRequests;
    };
    // The code tells a refused scheme from other failures, and the last number shows that the
    // plain server was not even asked. The single request in the last row is the one for /up.bin
    // itself, before it is sent up to https.
    const Row rows[] = {
        {"manifest to http", secure.Url("/Current.txt"), FetchFailed, CURLE_UNSUPPORTED_PROTOCOL,
         0},
        {"signature to http", secure.Url("/Current.txt.sig"), FetchFailed,
         CURLE_UNSUPPORTED_PROTOCOL, 0},
        {"piece to http", secure.Url("/client/piece.bin"), FetchFailed, CURLE_UNSUPPORTED_PROTOCOL,
         0},
        {"https to https", secure.Url("/moved.bin"), FetchComplete, CURLE_OK, 0},
        {"http up to https", plain.Url("/up.bin"), FetchComplete, CURLE_OK, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row counts only the requests that it causes on the plain server itself.
        plain.ClearRequests();
        CFakeClock clock;
        JobOptions options;
        options.clock = &clock;
        options.trust = {certificates.CaFile(), ""};
        // A new job for each row, so no connection is carried over from an earlier one.
        CFilesDownload job(std::move(options));
        job.running = true;
        std::vector<char> buffer;
        FetchOutcome outcome;
        const FetchResult result = FetchRange(100, job, buffer, Utf8ToUtf16(row.url), 1099,
                                              OpenSession(job), 2000, &outcome);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(outcome.curlCode, row.curlCode);
        EXPECT_EQ(plain.RequestCount(), row.plainRequests);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
                  row.result == FetchComplete ? body.substr(100, 1000) : std::string());
        if (row.result == FetchFailed) {
            // The last answer received was the redirect, so its status remains in the outcome: 302
            // / 100 = 3.
            EXPECT_EQ(outcome.httpStatus / 100, 3) << outcome.httpStatus;
        }
    }
}

} // namespace
