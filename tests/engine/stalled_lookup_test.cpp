// A pause or a shutdown while a name lookup or a connect hangs. This program
// defines getaddrinfo itself (exported, so libcurl's resolver thread calls it):
// names under .stall.test hang until the test releases them; others resolve.

#include "download_test_support.h"
#include "files_download.h"
#include "http_fetch.h"
#include "http_session.h"
#include "manifest_builder.h"
#include "piece_download.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <netdb.h>
#include <string_view>
#include <thread>

namespace {

// Lookups hang until released; each release lets go of the lookups begun
// before it, so a lookup left over from one test never hangs the next.
std::mutex gLookupLock;
std::condition_variable gLookupReleased;
uint64_t gGeneration = 0;
std::atomic<int> gHanging{0};

void ReleaseHangingLookups() {
    std::lock_guard guard(gLookupLock);
    ++gGeneration;
    gLookupReleased.notify_all();
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo RealGetAddrInfo() {
    static const GetAddrInfo real = [] {
        GetAddrInfo found = nullptr;
        void* symbol = ::dlsym(RTLD_NEXT, "getaddrinfo");
        std::memcpy(&found, &symbol, sizeof(found));
        return found;
    }();
    return real;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    if (node && std::string_view(node).ends_with(".stall.test")) {
        std::unique_lock guard(gLookupLock);
        const uint64_t mine = gGeneration;
        ++gHanging;
        gLookupReleased.wait(guard, [mine] { return gGeneration != mine; });
        --gHanging;
        return EAI_AGAIN;
    }
    return RealGetAddrInfo()(node, service, hints, result);
}

namespace {

class StalledLookupTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseHangingLookups(); }

    // Runs call on a thread and waits (real time) for it to return while the
    // stall goes on; false when it did not.
    static bool ReturnsWhileStalled(const std::function<void()>& call,
                                    const std::function<bool()>& stillStalled) {
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            call();
            returned = true;
        });
        const bool ok = WaitFor([&] { return returned.load(); });
        const bool stalled = stillStalled();
        if (!ok) {
            ReleaseHangingLookups(); // let the caller finish before join
        }
        caller.join();
        return ok && stalled;
    }

    CTempDir temp;
};

TEST_F(StalledLookupTest, PauseEndsAFetchWhoseLookupOrConnectHangs) {
    CStalledPort stalledPort;
    struct Row {
        const char* stall;
        std::string url;
        std::function<bool()> started;
        std::function<bool()> stillStalled;
    };
    const Row rows[] = {
        {"name lookup", "http://manifest.stall.test/v_std/Installer_Manifest/Current.txt",
         [] { return gHanging.load() == 1; }, [] { return gHanging.load() == 1; }},
        // Started at once; the connect hangs for as long as the port lives.
        {"connect", stalledPort.Url("/m.txt"), [] { return true; }, [] { return true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stall);
        CFakeClock clock;
        CFilesDownload job(TestJobOptions(clock));
        job.running = true;
        std::vector<char> buffer;
        FetchResult result = FetchFailed;
        std::thread pauser([&] {
            EXPECT_TRUE(WaitFor(row.started));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            job.Pause();
        });
        EXPECT_TRUE(ReturnsWhileStalled(
            [&] {
                result = FetchRange(0, job, buffer, Utf8ToUtf16(row.url), kOpenEnd,
                                    OpenSession(job), 1000);
            },
            row.stillStalled));
        pauser.join();
        EXPECT_EQ(result, FetchCancelled);
        EXPECT_TRUE(buffer.empty());
        ReleaseHangingLookups();
        ASSERT_TRUE(WaitFor([] { return gHanging.load() == 0; }));
    }
}

TEST_F(StalledLookupTest, ShutdownDoesNotWaitForTheManifestLookup) {
    CFakeClock clock;
    CFilesDownload job(
        TestJobOptions(clock, "http://manifest.stall.test/v_std/Installer_Manifest/Current.txt"));
    job.Start(Utf8ToUtf16(temp.String()), nullptr);
    job.Resume();
    ASSERT_TRUE(WaitFor([] { return gHanging.load() == 1; }));
    EXPECT_EQ(job.GetProgress().phase, JobPhase::LoadingList);
    EXPECT_TRUE(ReturnsWhileStalled([&] { job.Shutdown(); }, [] { return gHanging.load() == 1; }));
    EXPECT_FALSE(job.workerAlive.load());
}

TEST_F(StalledLookupTest, PauseEndsEveryPieceWhoseLookupHangs) {
    CFakeClock clock;
    JobOptions options = TestJobOptions(clock);
    options.connections = 4;
    options.longestRange = 1; // one piece per request
    CFilesDownload job(std::move(options));
    job.folder = Utf8ToUtf16(temp.String());
    job.baseUrl = u"http://pieces.stall.test/client";
    DownloadEntry entry;
    entry.name = u"\\data\\a.bin";
    entry.targetSize = 6000;
    for (uint32_t first = 0; first < 6000; first += 1000) {
        entry.pieces.push_back({first, first + 999, Utf8ToUtf16(Md5Text(std::string(1000, 'x')))});
    }
    job.downloads.push_back(entry);
    job.running = true;
    std::thread pauser([&] {
        EXPECT_TRUE(WaitFor([] { return gHanging.load() == 4; }, std::chrono::seconds(3)))
            << gHanging.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        job.Pause();
    });
    DownloadResult result = DownloadComplete;
    EXPECT_TRUE(ReturnsWhileStalled([&] { result = DownloadPieces(job); },
                                    [] { return gHanging.load() == 4; }));
    pauser.join();
    EXPECT_EQ(result, DownloadStopped);
    ASSERT_EQ(job.downloads.size(), 1u);
    EXPECT_EQ(job.downloads.front().pieces.size(), 6u);
    EXPECT_EQ(job.confirmedBytes, 0u);
}

} // namespace
