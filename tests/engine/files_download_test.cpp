/*
 * Runs CFilesDownload, with its worker thread, against a local HTTP server and a fake clock, and
 * checks its phases, byte figures and stored state. A typical test puts a text into
 * ManifestServer, points a new job at it through UseManifestUrl, calls Start and then Resume, and
 * polls until the worker reaches the expected phase. Start alone leaves the worker idle; Resume
 * sets it to work. Fields that the worker also writes are mostly read under the job's lock, and
 * jobs made by UseManifestUrl report each phase change to a callback that fails the test if the
 * change was not allowed.
 */
#include "download_test_support.h"
#include "fake_clock.h"
#include "files_download.h"
#include "manifest.h"
#include "manifest_builder.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The manifest path on the test server; its body can change between requests.
// The state is shared with the handler, which may outlive this object.
class ManifestServer {
public:
    explicit ManifestServer(CTestHttpServer& server) : server(server) {
        // The handler copies the shared pointer, so the state stays alive for as long as the
        // server keeps the handler.
        server.Server().Get(
            kPath, [state = state, &server](const httplib::Request&, httplib::Response& response) {
                // Stopping() also ends the wait, so a request still held when a test ends cannot
                // keep the server from closing.
                while (state->held.load() && !server.Stopping()) {
                    std::this_thread::sleep_for(1ms);
                }
                // Locked only after the hold is over: a held request is answered with the body set
                // last, not with the one that stood when it arrived.
                std::lock_guard<std::mutex> guard(state->bodyLock);
                response.status = state->status;
                response.set_content(state->body, "text/plain");
            });
    }

    // Body and status change under one lock, so an answer never pairs a new text with an old
    // status.
    void Set(std::string text, int code = 200) {
        std::lock_guard<std::mutex> guard(state->bodyLock);
        state->body = std::move(text);
        state->status = code;
    }

    // While held, requests wait before they are answered.
    void Hold(bool on) { state->held.store(on); }

    std::string Url() const { return server.Url(kPath); }

    static constexpr const char* kPath = "/v_std/Installer_Manifest/Current.txt";

private:
    struct State {
        std::atomic<bool> held{false};
        std::mutex bodyLock;
        std::string body;
        int status = 200;
    };
    CTestHttpServer& server;
    std::shared_ptr<State> state = std::make_shared<State>();
};

class JobTest : public ::testing::Test {
protected:
    // Stops the worker while the clock, the server and the list of changes that it uses still
    // exist.
    void TearDown() override { job->Shutdown(); }

    // A new job whose options name url as the manifest, with every change of
    // phase it makes in changes.
    void UseManifestUrl(const std::string& url) {
        // The old job's worker is ended before the new job takes its place.
        if (job) {
            job->Shutdown();
        }
        JobOptions options = TestJobOptions(clock, url);
        // The check of allowed applies to every test that uses this job, even one that looks at no
        // phases itself.
        options.trace = [this](const PhaseChange& change) {
            EXPECT_TRUE(change.allowed) << change.from << " -> " << change.to;
            std::lock_guard<std::mutex> guard(changesLock);
            changes.push_back(change);
        };
        job = std::make_unique<CFilesDownload>(std::move(options));
    }

    uint32_t Phase() { return job->GetProgress().phase; }

    bool WaitForPhase(uint32_t phase) {
        return WaitFor([&] { return Phase() == phase; });
    }

    CTestHttpServer server;
    ManifestServer manifest{server};
    CTempDir folder;
    CFakeClock clock{1000};
    std::mutex changesLock;
    std::vector<PhaseChange> changes;
    // Declared last, so it is destroyed first: the job uses the clock and calls back into changes.
    std::unique_ptr<CFilesDownload> job = std::make_unique<CFilesDownload>(TestJobOptions(clock));
};

TEST_F(JobTest, StartWhileAliveChangesNothing) {
    UseManifestUrl(manifest.Url());
    int ownerA = 0;
    int ownerB = 0;
    // Without Resume the worker is alive but fetches nothing, so the values planted below can only
    // be disturbed by the second Start.
    job->Start(u"/first", &ownerA);
    ASSERT_TRUE(job->workerAlive.load());
    {
        // Two figures that differ from zero, so that a second Start which reset the job would
        // show.
        std::lock_guard<std::mutex> guard(job->lock);
        job->confirmedBytes = 5;
        job->totalBytes = 9;
    }
    job->Start(u"/second", &ownerB);
    // The worker has not been resumed: its idle passes touch only the transient figures.
    EXPECT_EQ(job->folder, u"/first");
    EXPECT_EQ(job->ownerWindow, &ownerA);
    EXPECT_EQ(Utf16ToUtf8(job->manifestUrl), manifest.Url());
    std::lock_guard<std::mutex> guard(job->lock);
    EXPECT_EQ(job->confirmedBytes, 5u);
    EXPECT_EQ(job->totalBytes, 9u);
}

TEST_F(JobTest, SnapshotHidesByteFiguresWhileTheListLoads) {
    // No worker runs here, so the phase can be set by hand. 42 is no known phase and must be
    // treated like the later ones, with its byte figures shown.
    for (uint32_t phase : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 42u}) {
        {
            std::lock_guard<std::mutex> guard(job->lock);
            job->phase = phase;
            job->confirmedBytes = 0x100000000ull;
            job->inFlightBytes = 5;
            job->totalBytes = 0x200000000ull;
            job->bytesPerSecond = 7;
        }
        const ProgressSnapshot snapshot = job->GetProgress();
        const bool listing = phase <= 1;
        EXPECT_EQ(snapshot.phase, phase);
        // Done is confirmed plus in flight: 0x100000000 + 5 = 0x100000005. A sum cut to 32 bits
        // would give 5.
        EXPECT_EQ(snapshot.doneBytes, listing ? 0u : 0x100000005ull) << "phase " << phase;
        EXPECT_EQ(snapshot.totalBytes, listing ? 0u : 0x200000000ull) << "phase " << phase;
        EXPECT_EQ(snapshot.bytesPerSecond, 7u) << "phase " << phase;
    }
}

TEST_F(JobTest, UnreachableServerStaysInPhase1AndRetries) {
    CRefusedPort refused;
    UseManifestUrl(refused.Url(ManifestServer::kPath));
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    job->Resume();
    // Taken after Resume, so that sleeps of the idle worker before it do not pass for failed
    // attempts.
    const uint32_t sleepsBefore = clock.longSleeps.load();
    // Every failed attempt waits 1000 ms and tries again.
    ASSERT_TRUE(WaitFor([&] { return clock.longSleeps.load() >= sleepsBefore + 5; }));
    EXPECT_EQ(Phase(), JobPhase::LoadingList);
    job->Pause();
    {
        // Pause has to note the phase to return to, here the loading of the list.
        std::lock_guard<std::mutex> guard(job->lock);
        EXPECT_EQ(job->resumePhase, JobPhase::LoadingList);
    }
    EXPECT_EQ(job->GetProgress().totalBytes, 0u);
}

TEST_F(JobTest, RejectedManifestGivesListFailedAndResumeFetchesAgain) {
    UseManifestUrl(manifest.Url());
    // The status does not stop the body from being read as a manifest, as the check of baseUrl
    // below shows; the job fails because the text is not a valid one.
    manifest.Set("<html>Service unavailable</html>", 503);
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    job->Resume();
    ASSERT_TRUE(WaitForPhase(JobPhase::ListFailed));
    {
        std::lock_guard<std::mutex> guard(job->lock);
        EXPECT_EQ(job->resumePhase, JobPhase::LoadingList);
    }
    // The base address is stored even from a rejected text, so a filled baseUrl does not mean that
    // a manifest was accepted.
    EXPECT_EQ(job->baseUrl, u"<html>Service unavailable</html>");
    // In the failure phase the worker only sleeps.
    const uint32_t sleeps = clock.longSleeps.load();
    ASSERT_TRUE(WaitFor([&] { return clock.longSleeps.load() >= sleeps + 3; }));
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(Phase(), JobPhase::ListFailed);

    // A manifest without files: the check and the download have nothing to do.
    manifest.Set(SignManifest(server.Url("/files"), ",0\r\n"));
    // Held so that LoadingList can be observed: otherwise the worker could reach Complete before
    // the checks below run.
    manifest.Hold(true);
    job->Resume();
    // Checked without waiting: Resume itself leaves the failure phase before it returns.
    EXPECT_EQ(Phase(), JobPhase::LoadingList);
    // The second request has arrived but is unanswered, so the phase must still be LoadingList.
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 2; }));
    EXPECT_EQ(Phase(), JobPhase::LoadingList);
    manifest.Hold(false);
    ASSERT_TRUE(WaitForPhase(JobPhase::Complete));
    const ProgressSnapshot snapshot = job->GetProgress();
    EXPECT_EQ(snapshot.totalBytes, 0u);
    EXPECT_EQ(snapshot.doneBytes, 0u);
    EXPECT_EQ(job->baseUrl, Utf8ToUtf16(server.Url("/files")));
}

TEST_F(JobTest, ManifestLongerThanTheCapIsRejected) {
    UseManifestUrl(manifest.Url());
    // Valid but for its length: the padding follows an empty line.
    const std::string base = server.Url("/files");
    std::string rest = ",0\r\n\r\n";
    // Sized so that base, the 2 + 32 bytes allowed for what SignManifest adds, and rest together
    // come to kManifestMaxBytes + 1, one byte too many. With a base of 30 bytes, rest is
    // kManifestMaxBytes - 63 long.
    rest.resize(kManifestMaxBytes + 1 - base.size() - 2 - 32, 'x');
    manifest.Set(SignManifest(base, rest));
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    job->Resume();
    ASSERT_TRUE(WaitForPhase(JobPhase::ListFailed));
    EXPECT_TRUE(job->files.empty());
}

TEST_F(JobTest, AcceptedManifestSumsTheSizesInto64Bits) {
    UseManifestUrl(manifest.Url());
    const std::string D(32, 'D');
    // The first file cannot be opened for checking, so nothing is ever written.
    std::filesystem::create_directory(folder.Path() / "big.bin");
    // Each line gives a name, the number of pieces, then a size and a digest for each piece. The
    // pieces of big.bin add up to 4000000000 + 294967295 = 4294967295, the largest 32-bit value,
    // so the next file already takes the total beyond it.
    manifest.Set(SignManifest(server.Url("/files"), ",3\r\n\\big.bin,2,4000000000," + D +
                                                        ",294967295," + D +
                                                        "\r\n\\second.bin,1,3000000000," + D +
                                                        "\r\n\\small.txt,1,12," + D + "\r\n"));
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    job->Resume();
    ASSERT_TRUE(WaitForPhase(JobPhase::CheckFailed));
    const ProgressSnapshot snapshot = job->GetProgress();
    // 7294967307 in all; a 32-bit sum would have wrapped to 3000000011.
    EXPECT_EQ(snapshot.totalBytes, 4294967295ull + 3000000000ull + 12ull);
    EXPECT_EQ(snapshot.doneBytes, 0u);
    // The file that failed is counted, and the two after it were not reached.
    EXPECT_EQ(job->checkedFiles.load(), 1u);
    std::lock_guard<std::mutex> guard(job->lock);
    // Resume would repeat the check with the list already loaded, not fetch the manifest again.
    EXPECT_EQ(job->resumePhase, JobPhase::Checking);
}

TEST_F(JobTest, DownloadsAClientAndResumesAfterCompleteWithoutWork) {
    UseManifestUrl(manifest.Url());
    // 512 + 100 + 300 + 0 = 912 bytes, with one file of two pieces and one of none.
    const std::vector<TestFile> client = {
        {"\\Binaries\\Game.exe", {std::string(512, 'g'), std::string(100, 'h')}},
        {"\\Readme.txt", {std::string(300, 'r')}},
        {"\\Empty.txt", {}},
    };
    for (const TestFile& file : client) {
        std::string path = file.name;
        // The manifest separates folders with backslashes, the server's paths with slashes.
        std::replace(path.begin(), path.end(), '\\', '/');
        server.ServeFile("/files" + path, file.Content());
    }
    manifest.Set(BuildManifest(server.Url("/files"), client));
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    job->Resume();
    ASSERT_TRUE(WaitForPhase(JobPhase::Complete));
    ProgressSnapshot snapshot = job->GetProgress();
    EXPECT_EQ(snapshot.totalBytes, 912u);
    EXPECT_EQ(snapshot.doneBytes, 912u);
    EXPECT_EQ(job->checkedFiles.load(), 3u);
    const size_t requests = server.RequestCount();
    // The two adjoining pieces of Game.exe come in a single request, and the empty file needs
    // none.
    EXPECT_EQ(requests, 3u); // the manifest and one range per file

    job->Resume();
    ASSERT_TRUE(WaitForPhase(JobPhase::Complete));
    EXPECT_EQ(server.RequestCount(), requests);
    EXPECT_EQ(job->GetProgress().doneBytes, 912u);
}

TEST_F(JobTest, PauseClearsTheTransientFiguresAndShutdownEndsTheWorker) {
    UseManifestUrl(server.Url("/slow"));
    auto released = std::make_shared<std::atomic<bool>>(false);
    server.Server().Get(
        "/slow", [released, this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/plain", [released, this](size_t offset, httplib::DataSink& sink) {
                    // Seven bytes go out at once, then the answer stalls until it is released, the
                    // server stops or the client is gone.
                    if (offset == 0) {
                        return sink.write("partial", 7);
                    }
                    while (!released->load() && !server.Stopping() && sink.is_writable()) {
                        std::this_thread::sleep_for(1ms);
                    }
                    return false;
                });
        });
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    job->Resume();
    auto inFlight = [&] {
        std::lock_guard<std::mutex> guard(job->lock);
        return job->inFlightBytes;
    };
    ASSERT_TRUE(WaitFor([&] { return inFlight() == 7; }));
    job->Pause();
    // Polled, because the figures need not be cleared yet when Pause returns.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(job->lock);
        return job->inFlightBytes == 0 && job->windowBytes == 0 && job->bytesPerSecond == 0;
    }));
    // A pause is no phase of its own: the job stays in the one it was in.
    EXPECT_EQ(Phase(), JobPhase::LoadingList);

    job->Resume();
    // The manifest is fetched from its start again, so the count climbs from 0 to the same 7.
    ASSERT_TRUE(WaitFor([&] { return inFlight() == 7; }));
    // The server is released only afterwards, so Shutdown has to break off the transfer itself and
    // cannot rely on the answer ending.
    job->Shutdown(); // during the stalled transfer
    EXPECT_FALSE(job->workerAlive.load());
    released->store(true);
    job->Shutdown(); // no worker: returns at once
    EXPECT_FALSE(job->workerAlive.load());
}

// The first rate after Start (or after a wait before continuing) counts the
// time since Resume, not since tick 0 or since Start.
TEST_F(JobTest, FirstRateIsMeasuredFromResume) {
    clock.Set(4000000); // over an hour since boot
    UseManifestUrl(server.Url("/timed"));
    // The answer takes one second; its body is a single read of 1000 bytes.
    server.Server().Get("/timed", [this](const httplib::Request&, httplib::Response& response) {
        // The only clock step between Resume and the body, so the window is 1000 ms long.
        clock.Advance(1000);
        response.set_content(std::string(1000, 'x'), "text/plain");
    });
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    clock.Advance(600000); // the player waits ten minutes, then continues
    job->Resume();
    ASSERT_TRUE(WaitForPhase(JobPhase::ListFailed));
    // 1000 bytes in one second; a read split in two still gives its first part.
    const uint32_t rate = job->GetProgress().bytesPerSecond;
    // Counted from Start, the window would be 601000 ms and the rate 1; counted from tick 0 it
    // would be 0. Both fall below this bound.
    EXPECT_GE(rate, 100u);
    EXPECT_LE(rate, 1000u);
}

} // namespace
