// The download's window, its ranges and its retries: the window controller
// against rate sequences, the planner of coalesced ranges, Retry-After, and
// whole jobs against scripted servers that see the exact Range headers.

#include "download_test_support.h"
#include "files_download.h"
#include "manifest_builder.h"
#include "range_handler.h"
#include "range_plan.h"
#include "retry_after.h"
#include "spare_buffers.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"
#include "window_controller.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

TEST(WindowControllerTest, MovesWWithTheRateOfEachPeriod) {
    struct Row {
        const char* name;
        unsigned fixed;
        unsigned most;
        // Each period: its rate and whether W transfers were on their way.
        std::vector<std::pair<uint64_t, bool>> periods;
        std::vector<unsigned> windows; // W after each period
    };
    const uint64_t M = MiB;
    const Row rows[] = {
        {"fixed W never moves", 8, 16, {{10 * M, true}, {100, true}, {0, true}}, {8, 8, 8}},
        {"doubles while the rate grows, up to the cap",
         0,
         16,
         {{40 * M, true}, {60 * M, true}, {90 * M, true}, {135 * M, true}},
         {8, 16, 16, 16}},
        {"a step up that gains too little is kept, and W settles there",
         0,
         16,
         {{40 * M, true}, {42 * M, true}, {60 * M, true}},
         {8, 8, 8}},
        {"a step up that loses goes back", 0, 16, {{40 * M, true}, {38 * M, true}}, {8, 4}},
        {"doubling up to a cap that is no power of two",
         0,
         12,
         {{40 * M, true}, {80 * M, true}, {120 * M, true}},
         {8, 12, 12}},
        {"not saturated: the rate says nothing", 0, 16, {{40 * M, false}, {40 * M, false}}, {4, 4}},
        {"bounded by the memory budget's pieces", 0, 3, {{40 * M, true}, {80 * M, true}}, {3, 3}},
        {"a slow line: each transfer stays above 1 KiB/s",
         0,
         16,
         {{2662, true}, {2662, true}, {900, true}, {0, false}},
         {2, 2, 1, 1}},
        {"a stalled line with transfers on their way", 0, 16, {{0, true}}, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CWindowController controller(row.fixed, row.most);
        EXPECT_EQ(controller.Window(), row.fixed ? row.fixed : std::min(4u, row.most));
        std::vector<unsigned> windows;
        for (const auto& [rate, saturated] : row.periods) {
            controller.Observe(rate, saturated);
            windows.push_back(controller.Window());
        }
        EXPECT_EQ(windows, row.windows);
    }
}

// Transfers that spend most of their time before their first byte: the first
// step goes straight to the W that would keep the line busy, within the cap;
// a step that then loses goes back, and W no longer jumps.
TEST(WindowControllerTest, JumpsToTheWThatKeepsAWaitingLineBusy) {
    const struct {
        const char* name;
        unsigned most;
        uint64_t waited, took; // of the transfers that ended in the period
        unsigned window;       // W after the period
    } rows[] = {
        {"none ended: doubles", 16, 0, 0, 8},
        {"they hardly wait: doubles", 16, 1, 100, 8},
        {"half their time waiting: twice as many", 16, 50, 100, 8},
        {"four fifths waiting: five times as many, within the cap", 16, 100, 125, 16},
        {"nine tenths waiting, a lower cap", 12, 90, 100, 12},
        {"only waiting", 16, 100, 100, 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CWindowController controller(0, row.most);
        controller.Observe(4 * MiB, true, row.waited, row.took);
        EXPECT_EQ(controller.Window(), row.window);
    }
    CWindowController controller(0, 16);
    controller.Observe(4 * MiB, true, 100, 125);
    ASSERT_EQ(controller.Window(), 16u);
    controller.Observe(3 * MiB, true, 100, 125); // a loss: back to 4
    ASSERT_EQ(controller.Window(), 4u);
    for (unsigned i = 0; i <= CWindowController::kHoldPeriods; ++i) {
        controller.Observe(4 * MiB, true, 100, 125);
    }
    EXPECT_EQ(controller.Window(), 6u);
}

// After a step back, W stays put for the hold and then tries half as many
// more, no longer twice as many.
TEST(WindowControllerTest, TriesHigherAgainAfterTheHold) {
    CWindowController controller(0, 16);
    controller.Observe(40 * MiB, true); // 4 -> 8
    controller.Observe(39 * MiB, true); // a loss: back to 4
    ASSERT_EQ(controller.Window(), 4u);
    for (unsigned i = 0; i < CWindowController::kHoldPeriods; ++i) {
        controller.Observe(40 * MiB, true);
        EXPECT_EQ(controller.Window(), 4u) << "period " << i;
    }
    controller.Observe(40 * MiB, true);
    EXPECT_EQ(controller.Window(), 6u);
}

std::deque<PieceRecord> Pieces(std::vector<uint32_t> sizes) {
    std::deque<PieceRecord> pieces;
    uint32_t at = 0;
    for (const uint32_t size : sizes) {
        pieces.push_back({at, at + size - 1, u"d"});
        at += size;
    }
    return pieces;
}

TEST(RangePlanTest, TakesAdjacentPiecesUpToTheBudgetAndAShareOfTheJobsRest) {
    struct Row {
        const char* name;
        std::deque<PieceRecord> pieces;
        size_t next;
        uint64_t budget;
        unsigned window;
        uint64_t unasked;
        size_t expected;
    };
    const std::vector<uint32_t> gib(1024, MiB); // 1 GiB of 1 MiB pieces
    const std::vector<uint32_t> file(64, MiB);  // one 64 MiB file of many
    std::deque<PieceRecord> gap = Pieces({1000, 1000, 1000});
    gap[2].first += 1; // a hole before the third piece
    gap[2].last += 1;
    const Row rows[] = {
        {"a small file whole", Pieces({1000, 1000, 1000}), 0, 64 * MiB, 4, 3000, 3},
        {"from next on", Pieces({1000, 1000, 1000}), 1, 64 * MiB, 4, 2000, 2},
        {"past the end", Pieces({1000}), 1, 64 * MiB, 4, 0, 0},
        {"the budget bounds it", Pieces(gib), 0, 64 * MiB, 4, 1024 * MiB, 64},
        {"a share of the rest, no shorter than 8 MiB", Pieces(gib), 512, 64 * MiB, 16, 512 * MiB,
         32},
        {"the tail in 8 MiB", Pieces(gib), 1000, 64 * MiB, 16, 24 * MiB, 8},
        {"later files count in the share", Pieces(gib), 1000, 64 * MiB, 16, 1048 * MiB, 24},
        {"a file of many whole at a wide W", Pieces(file), 0, 64 * MiB, 16, 1024 * MiB, 64},
        {"a file of many at the job's end in shares", Pieces(file), 0, 64 * MiB, 4, 64 * MiB, 16},
        {"a budget below one piece: the piece alone", Pieces({1000, 1000}), 0, 1, 4, 2000, 1},
        {"only adjacent pieces", gap, 0, 64 * MiB, 4, 3000, 2},
        {"a one-byte piece joins", Pieces({1000, 1, 1000}), 0, 64 * MiB, 4, 2001, 3},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CoalescedRun(row.pieces, row.next, row.budget, row.window, row.unasked),
                  row.expected)
            << row.name;
    }
}

// Written pieces' blocks serve the next pieces of their size (a range's last
// piece, a byte longer, included), and the blocks kept and charged stay
// within the budget together.
TEST(SpareBuffersTest, ReusesBlocksOfThePiecesSizeWithinTheBudget) {
    const size_t block = CSpareBuffers::BlockFor(MiB);
    EXPECT_EQ(CSpareBuffers::BlockFor(MiB + 1), block);
    EXPECT_GT(block, MiB);
    EXPECT_EQ(block % 4096, 0u);

    CSpareBuffers spare(4 * MiB + 4 * 4096);
    std::vector<char> first;
    spare.Take(first, MiB, block);
    EXPECT_EQ(first.capacity(), block);
    first.assign(MiB, 'x');
    const char* held = first.data();
    spare.Give(first, 0);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(first.capacity(), 0u);
    EXPECT_EQ(spare.Kept(), block);

    std::vector<char> again;
    spare.Take(again, MiB + 1, block);
    EXPECT_EQ(again.data(), held) << "the kept block was not reused";
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(spare.Kept(), 0u);

    // A block of another size is not handed out.
    spare.Give(again, 0);
    std::vector<char> small;
    spare.Take(small, 64 * KiB, block + CSpareBuffers::BlockFor(64 * KiB));
    EXPECT_EQ(spare.Kept(), block);
    EXPECT_EQ(small.capacity(), CSpareBuffers::BlockFor(64 * KiB));

    // A new block is taken only once enough kept ones are let go.
    std::vector<char> big;
    spare.Take(big, 3 * MiB, CSpareBuffers::BlockFor(3 * MiB) + small.capacity());
    EXPECT_EQ(spare.Kept(), 0u);
    // Nothing is kept beside pieces that fill the budget.
    spare.Give(small, 4 * MiB + 4 * 4096);
    EXPECT_EQ(spare.Kept(), 0u);
}

TEST(RetryAfterTest, TakesSecondsOrADateAndCapsAtAMinute) {
    const std::time_t now = 1700000000;
    char date[64];
    const std::time_t later = now + 7;
    std::strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
    struct Row {
        std::string value;
        std::optional<uint32_t> expected;
    };
    const Row rows[] = {
        {"3", 3000},
        {" 12 ", 12000},
        {"0", 0},
        {"60", 60000},
        {"61", 60000},
        {"99999999999999999999", 60000},
        {date, 7000},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RetryAfterMs(row.value, now), row.expected) << "'" << row.value << "'";
    }
}

// A job against a scripted server of one file whose requests are logged.
class CoalescedJobTest : public ::testing::Test {
protected:
    void Serve(const TestFile& file, RangeHooks hooks) {
        content = file.Content();
        auto seen = hooks.onRequest;
        hooks.onRequest = [this, seen](const httplib::Request& request) {
            {
                std::lock_guard guard(lock);
                ranges.push_back(request.get_header_value("Range"));
            }
            if (seen) {
                seen(request);
            }
        };
        std::string path = file.name;
        std::replace(path.begin(), path.end(), '\\', '/');
        server.Server().Get("/client" + path, RangeHandler(content, hooks));
        server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), {file}));
        local = ClientPath(save, file.name);
    }

    JobOptions Options(CJobClock& clock) const {
        return TestJobOptions(clock, server.Url("/manifest.txt"));
    }

    std::vector<std::string> Ranges() const {
        std::lock_guard guard(lock);
        return ranges;
    }

    ProgressSnapshot Run(CFilesDownload& job) {
        job.Start(Utf8ToUtf16(save.string()), nullptr);
        job.Resume();
        const ProgressSnapshot snapshot = WaitForPhase(job, {JobPhase::Complete}, 60s);
        job.Shutdown();
        return snapshot;
    }

    // A job on a recording clock ends complete with the served file, having
    // asked for these ranges in this order.
    void ExpectCompleteAfter(const std::vector<std::string>& expected) {
        CRecordingClock clock;
        CFilesDownload job(Options(clock));
        EXPECT_EQ(Run(job).phase, JobPhase::Complete);
        EXPECT_TRUE(ReadBytes(local) == content);
        EXPECT_EQ(Ranges(), expected);
    }

    CTempDir temp;
    fs::path save = temp.Path() / "save";
    fs::path local;
    std::string content;
    mutable std::mutex lock;
    std::vector<std::string> ranges;
    CTestHttpServer server;
};

std::vector<std::string> PiecesOf(uint32_t count, uint32_t size, uint32_t seed) {
    std::vector<std::string> pieces;
    for (uint32_t i = 0; i < count; ++i) {
        pieces.push_back(PatternBytes(size, seed + i));
    }
    return pieces;
}

TEST_F(CoalescedJobTest, AdjacentPiecesAreAskedForInOneRangeUpToTheBudget) {
    struct Row {
        const char* name;
        uint64_t budget;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"the default budget: the file in one request", 64 * MiB, {"bytes=0-524287"}},
        {"a budget of two pieces",
         128 * KiB,
         {"bytes=0-131071", "bytes=131072-262143", "bytes=262144-393215", "bytes=393216-524287"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTempDir folder;
        CTestHttpServer rowServer;
        const TestFile file{"\\data\\eight.bin", PiecesOf(8, 64 * KiB, 40)};
        const std::string bytes = file.Content();
        std::mutex rowLock;
        std::vector<std::string> seen;
        RangeHooks hooks;
        hooks.onRequest = [&](const httplib::Request& request) {
            std::lock_guard guard(rowLock);
            seen.push_back(request.get_header_value("Range"));
        };
        rowServer.Server().Get("/client/data/eight.bin", RangeHandler(bytes, hooks));
        rowServer.ServeFile("/manifest.txt", BuildManifest(rowServer.Url("/client"), {file}));
        CRecordingClock clock;
        JobOptions options = TestJobOptions(clock, rowServer.Url("/manifest.txt"));
        options.memoryBudget = row.budget;
        CFilesDownload job(options);
        job.Start(Utf8ToUtf16((folder.Path() / "save").string()), nullptr);
        job.Resume();
        EXPECT_EQ(WaitForPhase(job, {JobPhase::Complete}, 60s).phase, JobPhase::Complete);
        job.Shutdown();
        EXPECT_TRUE(ReadBytes(ClientPath(folder.Path() / "save", file.name)) == bytes);
        std::lock_guard guard(rowLock);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, row.expected);
    }
}

// The trace of W: the count a download step begins with, fixed or not.
TEST_F(CoalescedJobTest, TheWindowTraceToldTheStartingW) {
    const TestFile file{"\\data\\eight.bin", PiecesOf(8, 64 * KiB, 45)};
    Serve(file, {});
    for (const unsigned fixed : {0u, 3u}) {
        SCOPED_TRACE(fixed);
        fs::remove_all(save);
        std::mutex traceLock;
        std::vector<unsigned> told;
        CRecordingClock clock;
        JobOptions options = Options(clock);
        options.connections = fixed;
        options.windowTrace = [&](unsigned window) {
            std::lock_guard guard(traceLock);
            told.push_back(window);
        };
        CFilesDownload job(options);
        EXPECT_EQ(Run(job).phase, JobPhase::Complete);
        std::lock_guard guard(traceLock);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), fixed ? fixed : CWindowController::kStart);
        if (fixed) {
            EXPECT_EQ(told.size(), 1u);
        }
    }
}

// The coalesced answer has one wrong byte in the fourth piece: the others are
// written, that one alone is asked for again, nothing wrong reaches the disk.
TEST_F(CoalescedJobTest, APieceThatFailsItsDigestInsideARangeIsFetchedAloneAgain) {
    const TestFile file{"\\data\\eight.bin", PiecesOf(8, 64 * KiB, 50)};
    RangeHooks hooks;
    std::atomic<int> corrupted{0};
    hooks.answer = [&](uint64_t first, uint64_t last, httplib::Response& response) {
        if (first != 0 || corrupted.fetch_add(1) > 0) {
            return false;
        }
        std::string body = content.substr(first, last - first + 1);
        body[3 * 64 * KiB + 100] ^= 1;
        AnswerPart(response, content.size(), first, body);
        return true;
    };
    Serve(file, hooks);
    ExpectCompleteAfter({"bytes=0-524287", "bytes=196608-262143"});
}

// A connection that drops part-way: the pieces that came whole are kept, the
// rest is asked for again in one range from the first piece that did not.
TEST_F(CoalescedJobTest, ARangeCutShortAsksForTheRestInOneRange) {
    const TestFile file{"\\data\\eight.bin", PiecesOf(8, 64 * KiB, 60)};
    RangeHooks hooks;
    std::atomic<int> cut{0};
    hooks.answer = [&](uint64_t first, uint64_t last, httplib::Response& response) {
        if (first != 0 || cut.fetch_add(1) > 0) {
            return false;
        }
        // Two and a half pieces, then the body ends short of its length.
        const std::string body = content.substr(first, 5 * 32 * KiB);
        response.status = 206;
        response.set_header("Content-Range", "bytes 0-" + std::to_string(last) + "/" +
                                                 std::to_string(content.size()));
        response.set_content_provider(last + 1, "application/octet-stream",
                                      [body](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset < body.size()) {
                                              sink.write(body.data() + offset,
                                                         body.size() - offset);
                                              return true;
                                          }
                                          return false; // the connection is dropped
                                      });
        return true;
    };
    Serve(file, hooks);
    ExpectCompleteAfter({"bytes=0-524287", "bytes=131072-524287"});
}

// A 503 holds the next request for what Retry-After says (seconds or a date,
// at most a minute); without it the wait is the first backoff step.
TEST_F(CoalescedJobTest, A503HoldsTheNextRequestForItsRetryAfter) {
    struct Row {
        const char* name;
        std::function<std::string()> header; // empty: none
        uint32_t least, most;                // the wait before the next request
    };
    auto inSeconds = [](int seconds) {
        return [seconds] {
            const std::time_t when = std::time(nullptr) + seconds;
            char text[64];
            std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
            return std::string(text);
        };
    };
    const Row rows[] = {
        {"seconds", [] { return std::string("3"); }, 3000, 3000},
        {"an HTTP date", inSeconds(5), 4000, 5000},
        {"capped at 60 s", [] { return std::string("3600"); }, 60000, 60000},
        {"none", nullptr, 500, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTempDir folder;
        CTestHttpServer rowServer;
        const TestFile file{"\\data\\two.bin", PiecesOf(2, 4 * KiB, 70)};
        const std::string bytes = file.Content();
        std::atomic<int> requests{0};
        std::mutex rowLock;
        std::vector<uint32_t> sleepsBetween;
        RangeHooks hooks;
        hooks.answer = [&](uint64_t, uint64_t, httplib::Response& response) {
            if (requests.fetch_add(1) > 0) {
                return false;
            }
            response.status = 503;
            if (row.header) {
                response.set_header("Retry-After", row.header());
            }
            response.set_content("busy", "text/plain");
            return true;
        };
        rowServer.Server().Get("/client/data/two.bin", RangeHandler(bytes, hooks));
        rowServer.ServeFile("/manifest.txt", BuildManifest(rowServer.Url("/client"), {file}));
        CRecordingClock clock;
        clock.onSleep = [&](uint32_t milliseconds) {
            if (requests.load() == 1) {
                std::lock_guard guard(rowLock);
                sleepsBetween.push_back(milliseconds);
            }
        };
        CFilesDownload job(TestJobOptions(clock, rowServer.Url("/manifest.txt")));
        job.Start(Utf8ToUtf16((folder.Path() / "save").string()), nullptr);
        job.Resume();
        EXPECT_EQ(WaitForPhase(job, {JobPhase::Complete}, 60s).phase, JobPhase::Complete);
        job.Shutdown();
        EXPECT_EQ(requests.load(), 2);
        EXPECT_TRUE(ReadBytes(ClientPath(folder.Path() / "save", file.name)) == bytes);
        std::lock_guard guard(rowLock);
        uint32_t waited = 0;
        for (const uint32_t sleep : sleepsBetween) {
            waited += sleep;
        }
        EXPECT_GE(waited, row.least);
        EXPECT_LE(waited, row.most);
    }
}

// A 503 with Retry-After from the server a redirect led to holds that
// server's requests alone: the file on the first server goes on meanwhile,
// and the redirected file is asked for again once the hold is over.
TEST_F(CoalescedJobTest, A503HoldsOnlyTheServerThatSaidIt) {
    constexpr uint32_t kHoldMs = 30000;
    const TestFile moved{"\\data\\moved.bin", PiecesOf(1, 4 * KiB, 90)};
    const TestFile here{"\\data\\here.bin", PiecesOf(2, 4 * KiB, 91)};
    const std::string movedBytes = moved.Content();
    const std::string hereBytes = here.Content();
    CRecordingClock clock;
    std::mutex tickLock;
    std::vector<uint32_t> movedTicks, hereTicks; // job ticks of the requests
    std::atomic<bool> refused{false};
    CTestHttpServer other;
    RangeHooks movedHooks;
    movedHooks.answer = [&](uint64_t, uint64_t, httplib::Response& response) {
        std::lock_guard guard(tickLock);
        movedTicks.push_back(clock.TickCount());
        if (movedTicks.size() > 1) {
            return false;
        }
        response.status = 503;
        response.set_header("Retry-After", std::to_string(kHoldMs / 1000));
        response.set_content("busy", "text/plain");
        refused.store(true);
        return true;
    };
    other.Server().Get("/moved.bin", RangeHandler(movedBytes, movedHooks));
    RangeHooks hereHooks;
    hereHooks.answer = [&](uint64_t first, uint64_t, httplib::Response&) {
        if (first == 0) {
            // The second piece is asked for only once the 503 has come back.
            WaitFor([&] { return refused.load(); });
            std::this_thread::sleep_for(300ms);
        }
        std::lock_guard guard(tickLock);
        hereTicks.push_back(clock.TickCount());
        return false;
    };
    server.Server().Get("/client/data/moved.bin",
                        [&](const httplib::Request&, httplib::Response& response) {
                            response.set_redirect(other.Url("/moved.bin"));
                        });
    server.Server().Get("/client/data/here.bin", RangeHandler(hereBytes, hereHooks));
    server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), {moved, here}));
    JobOptions options = Options(clock);
    options.connections = 2;        // the redirected file and one piece of the other
    options.longestRange = 4 * KiB; // one piece per request
    CFilesDownload job(options);
    EXPECT_EQ(Run(job).phase, JobPhase::Complete);
    EXPECT_TRUE(ReadBytes(ClientPath(save, moved.name)) == movedBytes);
    EXPECT_TRUE(ReadBytes(ClientPath(save, here.name)) == hereBytes);
    std::lock_guard guard(tickLock);
    ASSERT_EQ(movedTicks.size(), 2u);
    ASSERT_EQ(hereTicks.size(), 2u);
    EXPECT_GE(movedTicks[1] - movedTicks[0], kHoldMs);
    EXPECT_LT(hereTicks[1] - movedTicks[0], kHoldMs);
}

// 2.6 KiB/s of the job's clock for the whole job, four transfers of 96 KiB
// pieces: each gets about 0.65 KiB/s, under the floor alone, but the job is
// above it, so no transfer is given up and every piece is asked for once.
TEST_F(CoalescedJobTest, ASlowLineCompletesAsTheFloorIsForTheWholeJob) {
    // Job-clock ms per real ms: the line keeps its rate only while the sending
    // thread gets the processor every few ms, which a loaded machine may delay.
    constexpr int kSpeedUp = 5;
    const TestFile file{"\\data\\slow.bin", PiecesOf(4, 96 * KiB, 80)};
    const auto begun = std::chrono::steady_clock::now();
    auto jobMs = [begun] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - begun)
                                         .count()) *
               kSpeedUp;
    };
    // One line for every transfer: bytes go out only as its budget allows,
    // and fairly, as over TCP: no sender gets more than a block ahead of the
    // one that has sent least, however the threads are scheduled. Shared with
    // the server's threads, which may end a body after the test has.
    struct CLine {
        std::mutex lock;
        uint64_t sent = 0;
        std::map<size_t, uint64_t> sentBy; // by range start, while sending
        uint64_t Least() const {           // with the lock held
            uint64_t bytes = sentBy.empty() ? 0 : UINT64_MAX;
            for (const auto& [start, by] : sentBy) {
                bytes = std::min(bytes, by);
            }
            return bytes;
        }
    };
    const auto line = std::make_shared<CLine>();
    static constexpr uint64_t kLineBytesPerSecond = 2662;
    static constexpr uint64_t kBlock = 256;
    RangeHooks hooks;
    hooks.answer = [&, line](uint64_t first, uint64_t last, httplib::Response& response) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" +
                                                 std::to_string(content.size()));
        const size_t size = last - first + 1;
        {
            // A newcomer starts level with the others, so it holds no one back.
            std::lock_guard guard(line->lock);
            line->sentBy[first] = line->Least();
        }
        // Chunked, so that the server does not cut the body to the range again.
        response.set_chunked_content_provider(
            "application/octet-stream",
            [this, line, jobMs, first, size](size_t offset, httplib::DataSink& sink) {
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                for (;;) {
                    {
                        std::lock_guard guard(line->lock);
                        if (line->sent + kBlock <= jobMs() * kLineBytesPerSecond / 1000 &&
                            line->sentBy[first] <= line->Least()) {
                            line->sent += kBlock;
                            line->sentBy[first] += kBlock;
                            break;
                        }
                    }
                    std::this_thread::sleep_for(1ms);
                }
                const size_t n = std::min<size_t>(size - offset, kBlock);
                return sink.write(content.data() + first + offset, n);
            },
            [line, first](bool) {
                std::lock_guard guard(line->lock);
                line->sentBy.erase(first);
            });
        return true;
    };
    Serve(file, hooks);
    CFakeClock clock;
    clock.onTick = [&] { clock.Set(static_cast<uint32_t>(jobMs())); };
    JobOptions options = Options(clock);
    options.longestRange = 1; // one piece per request
    CFilesDownload job(options);
    EXPECT_EQ(Run(job).phase, JobPhase::Complete);
    EXPECT_TRUE(ReadBytes(local) == content);
    EXPECT_EQ(Ranges().size(), 4u)
        << "a transfer was given up: " << ::testing::PrintToString(Ranges());
}

// The next file cannot be cut to its size: the pieces of the file in hand
// are still written before the step ends in the failure phase.
TEST_F(CoalescedJobTest, APrepareFailureWritesThePiecesInHandFirst) {
    const TestFile first{"\\data\\a.bin", PiecesOf(2, 64 * KiB, 90)};
    const TestFile second{"\\data\\b.bin", PiecesOf(1, 4 * KiB, 95)};
    const std::string firstBytes = first.Content();
    server.Server().Get("/client/data/a.bin", RangeHandler(firstBytes));
    server.Server().Get("/client/data/b.bin", RangeHandler(second.Content()));
    server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), {first, second}));
    WriteBytes(ClientPath(save, second.name), second.Content() + "longer");
    CRecordingFileLayer layer;
    layer.failTruncate = [] { return true; };
    CRecordingClock clock;
    JobOptions options = Options(clock);
    options.fileLayer = &layer;
    CFilesDownload job(options);
    job.Start(Utf8ToUtf16(save.string()), nullptr);
    job.Resume();
    const ProgressSnapshot failed = WaitForPhase(job, {JobPhase::PrepareFailed}, 60s);
    job.Shutdown();
    EXPECT_EQ(failed.phase, JobPhase::PrepareFailed);
    EXPECT_TRUE(ReadBytes(ClientPath(save, first.name)) == firstBytes);
    EXPECT_EQ(failed.doneBytes, firstBytes.size() + 4 * KiB); // the second was in place
}

} // namespace
