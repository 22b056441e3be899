// The download phase against misbehaving servers, file faults, a pause inside
// a transfer and a full disk.

#include "download_test_support.h"
#include "manifest_builder.h"
#include "range_handler.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A sleep of this length in the clock's record, after a mark taken before the pause, tells the
// tests that a paused worker has left its download step. The mark matters because 1000 ms is also
// a retry wait, so an earlier sleep could otherwise be taken for it.
constexpr uint32_t kIdleSleep = 1000;

// Events of one run in the order they happened: requests seen by the server
// ("R <range>") and sleeps of the worker ("S <ms>").
class CEventLog {
public:
    // Called from the server's handler threads and from the job's sleep hook, so the lock is what
    // gives requests and sleeps one common order.
    void Add(std::string event) {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
    }
    // Hands out a copy, which the caller may cut and resize while other threads go on adding.
    std::vector<std::string> Events() const {
        std::lock_guard guard(lock);
        return events;
    }
    void Clear() {
        std::lock_guard guard(lock);
        events.clear();
    }
    // Matches the whole text of an event, so a request for another range or a sleep does not
    // count.
    size_t Count(const std::string& event) const {
        std::lock_guard guard(lock);
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }

private:
    // Mutable because the const readers must lock as well.
    mutable std::mutex lock;
    std::vector<std::string> events;
};

// Common ground of the fault tests: a temporary save folder, a manifest address and the job
// options. ServeManifest has to come before Options, which copies the address it stored; a test
// that moves save to a new folder has to do so before StartJob, which passes the path to the job.
class DownloadFaultsTest : public ::testing::Test {
protected:
    // Serves the manifest of files; the client files themselves are the
    // test's to script under /client.
    void ServeManifest(CTestHttpServer& server, const std::vector<TestFile>& files) {
        server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), files));
        manifestUrl = server.Url("/manifest.txt");
    }

    void StartJob(CFilesDownload& job) {
        job.Start(Utf8ToUtf16(save.string()), nullptr);
        job.Resume();
    }

    JobOptions Options(CJobClock& clock, CFileLayer* layer, unsigned connections = 4) const {
        JobOptions options = TestJobOptions(clock, manifestUrl);
        options.fileLayer = layer;
        options.connections = connections;
        // The limit of one byte is smaller than any piece, and a range still holds at least one
        // whole piece, so ranges never join two pieces and the tests can name the exact Range
        // headers.
        options.longestRange = 1; // one piece per request
        return options;
    }

    CTempDir temp;
    // Built from temp, so it must stay declared after it.
    fs::path save = temp.Path() / "save";
    std::string manifestUrl;
};

// Each test declares its server after the state its handlers use, so that the
// server and its handler threads are gone before that state.

struct ServerFaultRow {
    const char* fault;
    // Answers a request for the second piece (bytes 3000-4999).
    std::function<void(const std::string& content, size_t first, size_t last,
                       httplib::Response& response)>
        answer;
};

// One server and one event log serve the rows in turn. The first piece is already on disk, so the
// job asks for the second alone, gets the row's bad answer each time, and is paused once enough
// retries are logged to compare them with the expected waits.
TEST_F(DownloadFaultsTest, BadAnswersAreNeverWrittenAndRetriedAfterWaitsDoublingFrom500msTo8s) {
    // Pieces of 3000 and 2000 bytes put the second at bytes 3000-4999, the range that the hook
    // spoils and the log is searched for.
    const TestFile file = {"\\data\\piece.bin", {PatternBytes(3000, 21), PatternBytes(2000, 22)}};
    const std::string content = file.Content();
    const std::vector<ServerFaultRow> rows = {
        {"error page",
         [](const std::string&, size_t, size_t, httplib::Response& response) {
             AnswerRaw(response, 404, "<html><body>404 Not Found</body></html>");
         }},
        {"200 with the whole file, range ignored",
         [](const std::string& content, size_t, size_t, httplib::Response& response) {
             // The bytes are genuine, but there are 5000 of them from offset 0 where 2000 from
             // offset 3000 were asked for; taken as the piece they would land in the wrong place.
             AnswerRaw(response, 200, content);
         }},
        {"short body",
         [](const std::string& content, size_t first, size_t last, httplib::Response& response) {
             // The count last - first leaves out the final byte: 4999 - 3000 = 1999 bytes of the
             // 2000 asked for.
             AnswerPart(response, content.size(), first, content.substr(first, last - first));
         }},
        {"one wrong byte",
         [](const std::string& content, size_t first, size_t last, httplib::Response& response) {
             std::string body = content.substr(first, last - first + 1);
             // Flipping the lowest bit always changes the byte, while the length and the range
             // stay right, so the content itself is the one thing that gives the fault away.
             body[777] = static_cast<char>(body[777] ^ 1);
             AnswerPart(response, content.size(), first, body);
         }},
    };

    CEventLog events;
    // Points at the row whose answer the server gives. The test thread moves it between rows and
    // handler threads read it, hence currentLock on both sides.
    const ServerFaultRow* current = nullptr;
    std::mutex currentLock;
    CTestHttpServer server;
    RangeHooks hooks;
    hooks.onRequest = [&](const httplib::Request& request) {
        events.Add("R " + request.get_header_value("Range"));
    };
    hooks.answer = [&](uint64_t first, uint64_t last, httplib::Response& response) {
        // Returning false leaves the request to RangeHandler's normal answer, so the first piece
        // would be served correctly if it were asked for.
        if (first == 0) {
            return false;
        }
        std::lock_guard guard(currentLock);
        current->answer(content, first, last, response);
        return true;
    };
    server.Server().Get("/client/data/piece.bin", RangeHandler(content, hooks));
    ServeManifest(server, {file});

    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].fault);
        {
            std::lock_guard guard(currentLock);
            current = &rows[i];
        }
        // A folder for each row, so that no row starts from the file the one before it left
        // behind.
        save = temp.Path() / ("save" + std::to_string(i));
        const fs::path local = ClientPath(save, file.name);
        // The first piece is already in place: the confirmed figure is not zero.
        WriteBytes(local, content.substr(0, 3000));

        CRecordingFileLayer layer;
        CRecordingClock clock;
        CFilesDownload job(Options(clock, &layer));
        std::mutex doneLock;
        std::vector<uint64_t> doneAtRetry;
        clock.onSleep = [&](uint32_t milliseconds) {
            events.Add("S " + std::to_string(milliseconds));
            // Waits of 500 and 2000 ms follow the first and the third bad answer, so a full run
            // gives at least two samples of the progress figure, each taken after an answer was
            // thrown away.
            if (milliseconds == 500 || milliseconds == 2000) {
                std::lock_guard guard(doneLock);
                doneAtRetry.push_back(job.GetProgress().doneBytes);
            }
        };
        StartJob(job);
        // Seven requests enclose six waits, 500, 1000, 2000, 4000, 8000 and 8000 ms: enough to see
        // the doubling and to see it stop at 8 s.
        ASSERT_TRUE(WaitFor([&] { return events.Count("R bytes=3000-4999") >= 7; }));
        // Taken before the pause. By the seventh request the retry wait has grown to 8000 ms, so a
        // 1000 ms sleep after this mark can be told from a retry.
        const size_t mark = clock.Sleeps().size();
        job.Pause();
        // The worker's idle sleep shows that the download step has returned.
        ASSERT_TRUE(WaitFor([&] { return clock.SleptSince(mark, kIdleSleep); }));
        const ProgressSnapshot paused = job.GetProgress();
        job.Shutdown();

        EXPECT_EQ(paused.phase, JobPhase::Downloading);
        EXPECT_EQ(paused.doneBytes, 3000u);
        // Pieces are written through files opened as "r+b"; no such open means that no bad answer
        // got as far as the disk.
        EXPECT_EQ(layer.Opens("r+b"), 0);
        // The file already has its full 5000 bytes, since it is extended before pieces are
        // fetched; the 2000 zeros show that the second piece's place was left untouched.
        EXPECT_EQ(ReadBytes(local), content.substr(0, 3000) + std::string(2000, '\0'));
        {
            std::lock_guard guard(doneLock);
            ASSERT_GE(doneAtRetry.size(), 2u);
            for (uint64_t done : doneAtRetry) {
                EXPECT_EQ(done, 3000u); // the discarded bytes no longer count
            }
        }
        // Every request asks for the same piece again, the waits doubling from
        // 500 ms up to 8 s.
        std::vector<std::string> run = events.Events();
        // Drops what was logged before the first request for the piece. If there was none, find
        // returns the end, the run becomes empty and the size check below fails.
        run.erase(run.begin(), std::find(run.begin(), run.end(), "R bytes=3000-4999"));
        const std::vector<std::string> expected = {
            "R bytes=3000-4999", "S 500",  "R bytes=3000-4999", "S 1000",
            "R bytes=3000-4999", "S 2000", "R bytes=3000-4999", "S 4000",
            "R bytes=3000-4999", "S 8000", "R bytes=3000-4999", "S 8000",
            "R bytes=3000-4999"};
        ASSERT_GE(run.size(), expected.size());
        // Further events may have come in before the pause took hold, and the idle sleep is logged
        // too, so just the first 13 are compared.
        run.resize(expected.size());
        EXPECT_EQ(run, expected);
        // The log outlives the row. Left uncleared, it would satisfy the next row's wait for seven
        // requests at once. The job is shut down by now and adds nothing more.
        events.Clear();
    }
}

TEST_F(DownloadFaultsTest, PauseInsideAPieceRefetchesItFromItsFirstByte) {
    const TestFile file = {"\\data\\big.bin", {PatternBytes(20000, 31), PatternBytes(30000, 32)}};
    const std::string content = file.Content();
    std::atomic<bool> release{false};
    std::atomic<int> secondPieceRequests{0};
    CTestHttpServer server;
    RangeHooks hooks;
    hooks.answer = [&](uint64_t first, uint64_t last, httplib::Response& response) {
        const std::string body = content.substr(first, last - first + 1);
        // The counter moves for the second piece alone, as the test for the first piece
        // short-circuits. Its first request goes on to the stalled answer below; the repeat after
        // the resume is served normally.
        if (first == 0 || ++secondPieceRequests > 1) {
            return false;
        }
        // The first transfer of the second piece stops half-way until released.
        response.status = 206;
        // The provider runs after this hook has returned, so it holds its own copy of body;
        // release and server belong to the test and are captured by reference.
        response.set_chunked_content_provider(
            "application/octet-stream", [&, body](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    return sink.write(body.data(), 8192);
                }
                if (offset < body.size()) {
                    // Also wakes when the server is stopping, so that a test that ends early does
                    // not leave this handler thread waiting for a release that never comes.
                    WaitFor([&] { return release.load() || server.Stopping(); });
                    return sink.write(body.data() + offset, body.size() - offset);
                }
                sink.done();
                return true;
            });
        return true;
    };
    server.Server().Get("/client/data/big.bin", RangeHandler(content, hooks));
    ServeManifest(server, {file});

    CRecordingFileLayer layer;
    CRecordingClock clock;
    // One piece at a time: the requests follow each other in a fixed order.
    CFilesDownload job(Options(clock, &layer, 1));
    StartJob(job);
    // Reached at 28192 bytes: the first piece whole and the 8192 bytes sent so far of the second,
    // which count while their transfer is under way.
    ASSERT_TRUE(WaitFor([&] { return job.GetProgress().doneBytes >= 20000 + 8192; }));
    const size_t mark = clock.Sleeps().size();
    // Pausing before the release makes sure that the second piece is still incomplete when the
    // pause arrives.
    job.Pause();
    release = true;
    ASSERT_TRUE(WaitFor([&] { return clock.SleptSince(mark, kIdleSleep); }));
    const ProgressSnapshot paused = job.GetProgress();
    EXPECT_EQ(paused.phase, JobPhase::Downloading);
    // The count falls back from 28192 to 20000, as a piece cut off part-way is not kept.
    EXPECT_EQ(paused.doneBytes, 20000u);
    EXPECT_EQ(fs::file_size(ClientPath(save, file.name)), content.size());

    job.Resume();
    const ProgressSnapshot end = WaitForPhase(job, {JobPhase::Complete, JobPhase::WriteFailed});
    job.Shutdown();

    EXPECT_EQ(end.phase, JobPhase::Complete);
    EXPECT_EQ(end.doneBytes, content.size());
    EXPECT_EQ(ReadBytes(ClientPath(save, file.name)), content);
    EXPECT_EQ(layer.Opens("ab"), 1); // extended once
    EXPECT_EQ(layer.truncates.load(), 0);
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : server.Requests()) {
        if (request.path == "/client/data/big.bin") {
            ranges.push_back(request.Header("Range"));
        }
    }
    // The last range starts at 20000 again and not at 28192. The manifest's own request was
    // filtered out above by its path.
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-19999", "bytes=20000-49999",
                                                "bytes=20000-49999"}));
}

// One fault of the file layer with the outcome expected of it. A phase of Downloading marks the
// row in which the fault pauses the job instead of failing it.
struct FileFaultRow {
    const char* fault;
    bool localLonger; // the local file is longer than the target (cut needed)
    uint32_t phase;   // where the faulty run stops
    const char* mode; // open mode whose attempts are counted
    int attempts;     // opens of that mode in the faulty run
    // Installs the fault; stays active while active is set.
    std::function<void(CRecordingFileLayer&, CFilesDownload&, std::atomic<bool>& active,
                       std::atomic<int>&)>
        install;
};

// Each row runs a job into its fault, checks where and after how many opens it stopped, then lifts
// the fault and resumes the same job, which must finish the file.
TEST_F(DownloadFaultsTest, FileFaultsStopTheDownloadAndResumeFinishesIt) {
    const TestFile file = {"\\data\\f.bin", {PatternBytes(1500, 41), PatternBytes(1500, 42)}};
    const std::string content = file.Content();
    CTestHttpServer server;
    server.ServeFile("/client/data/f.bin", content);
    ServeManifest(server, {file});

    const std::vector<FileFaultRow> rows = {
        {"piece open fails", false, JobPhase::WriteFailed, "r+b", 3,
         [](CRecordingFileLayer& layer, CFilesDownload&, std::atomic<bool>& active,
            std::atomic<int>&) {
             // active refers to the test's own flag, so the stored hook stays valid after install
             // returns and stops failing once the test clears the flag.
             layer.failOpen = [&](const std::string& mode) { return active && mode == "r+b"; };
         }},
        {"pause while the piece open is retried", false, JobPhase::Downloading, "r+b", 1,
         [](CRecordingFileLayer& layer, CFilesDownload& job, std::atomic<bool>& active,
            std::atomic<int>& pausedAt) {
             layer.failOpen = [&](const std::string& mode) {
                 // The number of sleeps is noted before the pause, so the idle sleep that follows
                 // is counted from there. The cast holds because the test gives the job a
                 // CRecordingClock.
                 if (active && mode == "r+b") {
                     pausedAt =
                         static_cast<int>(static_cast<CRecordingClock&>(job.clock).Sleeps().size());
                     job.Pause();
                     return true;
                 }
                 return false;
             };
         }},
        {"piece write stores nothing", false, JobPhase::WriteFailed, "r+b", 1,
         [](CRecordingFileLayer& layer, CFilesDownload&, std::atomic<bool>& active,
            std::atomic<int>&) {
             // Piece writes are the ones that do not append; the zeros that extend a file do.
             // Failing one kind lets the extension succeed first. Unlike a failed open, a failed
             // write is not tried again.
             layer.failWrite = [&](bool appending, size_t) { return active && !appending; };
         }},
        {"open for extending fails", false, JobPhase::WriteFailed, "ab", 3,
         [](CRecordingFileLayer& layer, CFilesDownload&, std::atomic<bool>& active,
            std::atomic<int>&) {
             layer.failOpen = [&](const std::string& mode) { return active && mode == "ab"; };
         }},
        {"allocation finds no room", false, JobPhase::WriteFailed, "ab", 1,
         [](CRecordingFileLayer& layer, CFilesDownload&, std::atomic<bool>& active,
            std::atomic<int>&) {
             layer.failAllocate = [&]() -> std::optional<AllocateResult> {
                 // An empty optional lets the real allocation run, so the same hook serves the
                 // resumed job.
                 return active ? std::optional(AllocateResult::Failed) : std::nullopt;
             };
         }},
        {"allocation unsupported, then a zero write stores nothing", false, JobPhase::WriteFailed,
         "ab", 1,
         [](CRecordingFileLayer& layer, CFilesDownload&, std::atomic<bool>& active,
            std::atomic<int>&) {
             // Two faults in a row: Unsupported turns the extension to writing zeros, and the hook
             // below then makes that appending write store nothing.
             layer.failAllocate = [&]() -> std::optional<AllocateResult> {
                 return active ? std::optional(AllocateResult::Unsupported) : std::nullopt;
             };
             layer.failWrite = [&](bool appending, size_t) { return active && appending; };
         }},
        {"cut fails", true, JobPhase::PrepareFailed, "ab", 0,
         [](CRecordingFileLayer& layer, CFilesDownload&, std::atomic<bool>& active,
            std::atomic<int>&) { layer.failTruncate = [&] { return active.load(); }; }},
    };

    for (size_t i = 0; i < rows.size(); ++i) {
        const FileFaultRow& row = rows[i];
        SCOPED_TRACE(row.fault);
        save = temp.Path() / ("save" + std::to_string(i));
        const fs::path local = ClientPath(save, file.name);
        if (row.localLonger) {
            // The 3000 right bytes are followed by 4 surplus ones, so nothing needs fetching and
            // the cut is all that remains; that is why doneBytes is expected to be 3000 and not 0.
            WriteBytes(local, content + "tail");
        }

        CRecordingFileLayer layer;
        CRecordingClock clock;
        CFilesDownload job(Options(clock, &layer));
        std::atomic<bool> active{true};
        // Starts at -1 because 0 is a valid count of sleeps.
        std::atomic<int> pausedAt{-1};
        row.install(layer, job, active, pausedAt);
        StartJob(job);
        // The phase is Downloading before the fault strikes too, so waiting for the phase alone
        // could return too early.
        if (row.phase == JobPhase::Downloading) {
            // The fault paused the job; its idle sleep shows the step returned.
            ASSERT_TRUE(WaitFor([&] { return pausedAt >= 0; }));
            ASSERT_TRUE(WaitFor([&] {
                return clock.SleptSince(static_cast<size_t>(pausedAt.load()), kIdleSleep);
            }));
        }
        const ProgressSnapshot failed = WaitForPhase(job, {row.phase});
        EXPECT_EQ(failed.phase, row.phase);
        EXPECT_EQ(layer.Opens(row.mode), row.attempts);
        EXPECT_EQ(failed.doneBytes, row.localLonger ? content.size() : 0u);
        // Failed opens are tried three times with a steady wait of 1000 ms, not the doubling waits
        // that follow bad answers.
        if (row.attempts == 3) {
            const std::vector<uint32_t> sleeps = clock.Sleeps();
            ASSERT_GE(sleeps.size(), 3u);
            EXPECT_EQ(std::vector<uint32_t>(sleeps.begin(), sleeps.begin() + 3),
                      (std::vector<uint32_t>{1000, 1000, 1000}));
        }

        active = false;
        job.Resume();
        const ProgressSnapshot end =
            WaitForPhase(job, {JobPhase::Complete, JobPhase::PrepareFailed, JobPhase::WriteFailed});
        job.Shutdown();
        EXPECT_EQ(end.phase, JobPhase::Complete);
        EXPECT_EQ(end.doneBytes, content.size());
        EXPECT_EQ(ReadBytes(local), content);
    }
}

// A size-limited tmpfs mounted for one test; unmounted before its folder goes.
class CSmallDisk {
public:
    CSmallDisk(const fs::path& path, const char* size) : path(path) {
        fs::create_directories(path);
        const std::string options = std::string("size=") + size;
        // A refused mount is not an error here; the test asks Mounted and skips itself.
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~CSmallDisk() {
        if (mounted) {
            ::umount2(path.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same path a second time.
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool Mounted() const { return mounted; }

private:
    fs::path path;
    bool mounted = false;
};

// Sizes a file in one of the two ways of the extension: allocated, or (where
// the file system cannot allocate) zeros written.
struct ExtensionRow {
    const char* way;
    bool allocate;
    size_t localBytes; // bytes of the file in place before the job (its first piece)
    // Sizes of the appending writes in order. They add up to what the file lacks: 1024 + 1024 +
    // 452 = 2500 for a missing file, 1476 with the first piece in place, and there are none when
    // the space is allocated.
    std::vector<size_t> zeroWrites;
};

TEST_F(DownloadFaultsTest, ExtensionGivesTheFileOnlyWhatItLacksBeforeTheFirstRequest) {
    const TestFile file = {"\\data\\x.bin",
                           {PatternBytes(1024, 61), PatternBytes(1024, 62), PatternBytes(452, 63)}};
    const std::string content = file.Content();
    const std::vector<ExtensionRow> rows = {
        {"allocated, missing file", true, 0, {}},
        {"allocated, first piece in place", true, 1024, {}},
        {"zeros written, missing file", false, 0, {1024, 1024, 452}},
        {"zeros written, first piece in place", false, 1024, {1024, 452}},
    };
    std::mutex seenLock;
    fs::path local;
    std::optional<struct stat> atFirstRequest;
    CTestHttpServer server;
    RangeHooks hooks;
    hooks.onRequest = [&](const httplib::Request&) {
        std::lock_guard guard(seenLock);
        struct stat info {};
        // Keeps the first successful look at the file; later requests, by which time pieces may
        // have been written, do not replace it.
        if (!atFirstRequest && ::stat(local.c_str(), &info) == 0) {
            atFirstRequest = info;
        }
    };
    server.Server().Get("/client/data/x.bin", RangeHandler(content, hooks));
    ServeManifest(server, {file});

    for (size_t i = 0; i < rows.size(); ++i) {
        const ExtensionRow& row = rows[i];
        SCOPED_TRACE(row.way);
        save = temp.Path() / ("save" + std::to_string(i));
        {
            // The handler threads read both values, so the path and the emptied record change
            // together under the lock.
            std::lock_guard guard(seenLock);
            local = ClientPath(save, file.name);
            atFirstRequest.reset();
        }
        if (row.localBytes > 0) {
            WriteBytes(local, content.substr(0, row.localBytes));
        }
        CRecordingFileLayer layer;
        if (!row.allocate) {
            layer.failAllocate = [] { return std::optional(AllocateResult::Unsupported); };
        }
        CRecordingClock clock;
        CFilesDownload job(Options(clock, &layer));
        StartJob(job);
        const ProgressSnapshot end = WaitForPhase(job, {JobPhase::Complete, JobPhase::WriteFailed});
        job.Shutdown();

        EXPECT_EQ(end.phase, JobPhase::Complete);
        EXPECT_EQ(ReadBytes(local), content);
        // The attempt counts even where the layer answers Unsupported, so the figure is 1 in both
        // ways.
        EXPECT_EQ(layer.allocations.load(), 1);
        EXPECT_EQ(layer.AppendWrites(), row.zeroWrites);
        EXPECT_EQ(layer.pieceBytesWritten.load(), content.size() - row.localBytes);
        std::lock_guard guard(seenLock);
        ASSERT_TRUE(atFirstRequest);
        // Sized, and its space taken, before the first piece was asked for.
        EXPECT_EQ(static_cast<size_t>(atFirstRequest->st_size), content.size());
        // st_blocks counts units of 512 bytes. A sparse file would show the right size with too
        // few blocks; 2500 bytes need at least 5.
        EXPECT_GE(static_cast<size_t>(atFirstRequest->st_blocks) * 512, content.size());
    }
}

TEST_F(DownloadFaultsTest, FullDiskStopsExtendingAndResumeFinishesTheFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const TestFile file = {"\\game\\big.bin",
                           {PatternBytes(32768, 51), PatternBytes(32768, 52),
                            PatternBytes(32768, 53), PatternBytes(32768, 54)}};
    const std::string content = file.Content();
    CTestHttpServer server;
    server.ServeFile("/client/game/big.bin", content);
    ServeManifest(server, {file});

    // Zeros written stop part-way; the resumed job then allocates only the rest.
    for (const bool allocate : {true, false}) {
        SCOPED_TRACE(allocate ? "allocated" : "zeros written, allocated on resume");
        const fs::path disk = temp.Path() / (allocate ? "disk-a" : "disk-z");
        // Declared before the job, so it is destroyed after it and the disk is still mounted while
        // the job ends.
        CSmallDisk small(disk, "256k");
        if (!small.Mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        save = disk / "save";

        CRecordingFileLayer layer;
        std::atomic<bool> firstRun{true};
        // The disk fills once the room for the file has been measured, as
        // the file is made.
        layer.onPrepare = [&] {
            // The ballast takes 160 of the disk's 256 KiB, leaving at most 96 for a file of 128.
            // The exists check writes it once, and firstRun keeps the resumed job from filling the
            // disk again.
            if (firstRun && !fs::exists(disk / "ballast")) {
                WriteBytes(disk / "ballast", PatternBytes(160 * 1024, 55));
            }
        };
        if (!allocate) {
            layer.failAllocate = [&]() -> std::optional<AllocateResult> {
                return firstRun ? std::optional(AllocateResult::Unsupported) : std::nullopt;
            };
        }
        CRecordingClock clock;
        CFilesDownload job(Options(clock, &layer));
        StartJob(job);
        const ProgressSnapshot full =
            WaitForPhase(job, {JobPhase::WriteFailed, JobPhase::Complete});
        EXPECT_EQ(full.phase, JobPhase::WriteFailed);
        // The phase is the same for other write faults; the failure's kind and system error are
        // what tell a full disk from them.
        EXPECT_EQ(job.GetFailure().kind, FailureKind::DiskFull);
        EXPECT_EQ(job.GetFailure().systemError, ENOSPC);
        const fs::path local = ClientPath(save, file.name);
        ASSERT_TRUE(fs::exists(local));
        EXPECT_LT(fs::file_size(local), content.size());
        EXPECT_EQ(layer.pieceBytesWritten.load(), 0u);
        if (allocate) {
            EXPECT_TRUE(layer.AppendWrites().empty()); // the full disk showed at the allocation
        } else {
            // The zeros that did fit stay on disk, and the resumed job extends from there.
            EXPECT_GT(fs::file_size(local), 0u);
        }

        // Cleared before the ballast goes and the job resumes; otherwise the prepare hook would
        // write it anew.
        firstRun = false;
        fs::remove(disk / "ballast");
        job.Resume();
        const ProgressSnapshot end = WaitForPhase(job, {JobPhase::WriteFailed, JobPhase::Complete});
        job.Shutdown();
        EXPECT_EQ(end.phase, JobPhase::Complete);
        EXPECT_EQ(job.GetFailure().kind, FailureKind::None);
        EXPECT_EQ(fs::file_size(local), content.size());
        EXPECT_EQ(ReadBytes(local), content);
        // One attempt in each run; in the second pass the first of them was answered with
        // Unsupported.
        EXPECT_EQ(layer.allocations.load(), 2);
    }
}

} // namespace
