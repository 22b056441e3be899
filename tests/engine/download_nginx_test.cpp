// Whole downloads against nginx serving a generated client.

#include "check_pipeline.h"
#include "download_test_support.h"
#include "manifest_builder.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// The tests here run whole downloads through CFilesDownload against a real nginx and compare three
// views of the result: the files on disk, the job's progress, and the requests nginx logged. The
// fixture's Serve writes the client tree, starts the server and builds the manifest. Options then
// points a job at that manifest, so Serve has to come first. Hooks on the recording clock and file
// layer look into the job while its worker runs. The last test drives a separate command-line
// program and checks its exit code and output instead.
constexpr uint32_t kMiB = 1024 * 1024;

struct ExpectedRange {
    std::string uri;
    std::string range;
};

// Turns a manifest name with backslashes into the path part of a URL, so "\\Paks\\a.pak" becomes
// "/Paks/a.pak". Nothing is percent-encoded, so the result is compared with the uri field of a
// logged request, not with its raw request line.
std::string Slashed(const std::string& name) {
    std::string path = name;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

// Serves files under <root>/client and their manifest at /manifest.txt.
class NginxDownloadTest : public ::testing::Test {
protected:
    // Without certificates the server speaks plain HTTP. With them it gets their certificate and
    // key, and the job must then be given a matching caFile. The pointer is used only during the
    // call.
    void Serve(const std::vector<TestFile>& files,
               const CTestCertificates* certificates = nullptr) {
        fs::create_directories(temp.Path() / "nginx");
        fs::create_directories(temp.Path() / "www");
        for (const TestFile& file : files) {
            WriteBytes(ClientPath(temp.Path() / "www" / "client", file.name), file.Content());
        }
        server = certificates
                     ? std::make_unique<NginxServer>(temp.Path() / "nginx", temp.Path() / "www",
                                                     certificates->ServerCertificate(),
                                                     certificates->ServerKey())
                     : std::make_unique<NginxServer>(temp.Path() / "nginx", temp.Path() / "www");
        // A fatal assertion leaves only this helper, not the test that called it, so each test
        // checks Running() again after Serve. On failure here the manifest is not written and
        // manifestUrl stays empty.
        ASSERT_TRUE(server->Running()) << "nginx did not start";
        // The manifest contains the server's own URL, so it can be built only once the server
        // exists.
        WriteBytes(temp.Path() / "www" / "manifest.txt",
                   BuildManifest(server->Url("/client"), files));
        manifestUrl = server->Url("/manifest.txt");
    }

    // Bytes nginx sent for requests of one client file.
    uint64_t BytesServed(const std::string& name) {
        uint64_t bytes = 0;
        for (const NginxRequest& request : server->Requests()) {
            if (request.uri == "/client" + Slashed(name)) {
                bytes += request.bodyBytes;
            }
        }
        return bytes;
    }

    // Reads manifestUrl, so call it after Serve. The clock is handed on by reference and is
    // declared before the job in every test, so that it outlives it.
    JobOptions Options(CJobClock& clock, unsigned connections = 4) const {
        JobOptions options = TestJobOptions(clock, manifestUrl);
        options.connections = connections;
        options.longestRange = 1; // one piece per request
        return options;
    }

    // Declared before the server, so it is destroyed after it: nginx works in folders below this
    // path.
    CTempDir temp;
    std::unique_ptr<NginxServer> server;
    std::string manifestUrl;
};

TEST_F(NginxDownloadTest, FreshDownloadFetchesEachPieceOnceInFileOrder) {
    // The names mix spaces, "#", "%" and non-ASCII letters, which a URL has to escape. The pieces
    // include an odd-sized last piece, empty pieces in the middle and at the end, and a file with
    // no pieces.
    const std::vector<TestFile> files = {
        {"\\Binaries\\Game.exe",
         {PatternBytes(kMiB, 1), PatternBytes(kMiB, 2), PatternBytes(300 * 1024 + 17, 3)}},
        {"\\Data\\存档 #1\\地图 数据.pak",
         {PatternBytes(4096, 4), "", PatternBytes(1000, 5), PatternBytes(3333, 6)}},
        {"\\Data\\100% done.txt", {PatternBytes(700, 7)}},
        {"\\Data\\空.txt", {}},
        {"\\Readme.txt", {"R", ""}},
    };
    Serve(files);
    ASSERT_TRUE(server->Running());

    CFakeClock clock;
    // One piece at a time: nginx logs the requests in the order they were made.
    CFilesDownload job(Options(clock, 1));
    const fs::path save = temp.Path() / "save" / "Korvath客户端";
    const ProgressSnapshot done = RunUntilEnd(job, save);
    job.Shutdown();

    uint64_t total = 0;
    for (const TestFile& file : files) {
        total += file.Content().size();
    }
    EXPECT_EQ(done.phase, JobPhase::Complete);
    EXPECT_EQ(done.totalBytes, total);
    EXPECT_EQ(done.doneBytes, total);

    // The manifest comes first and is itself asked for with an open-ended range, which is why its
    // status is expected to be 206 like the others.
    std::vector<ExpectedRange> expected = {{"/manifest.txt", "bytes=0-"}};
    for (const TestFile& file : files) {
        const fs::path local = ClientPath(save, file.name);
        if (file.pieces.empty()) {
            // A file without pieces is never listed, so nothing creates it.
            EXPECT_FALSE(fs::exists(local)) << file.name;
            continue;
        }
        EXPECT_EQ(ReadBytes(local), file.Content()) << file.name;
        uint64_t first = 0;
        for (const std::string& piece : file.pieces) {
            // An empty piece has no bytes to ask for, and first + size - 1 would end before it
            // starts. The .pak file of 4096, 0, 1000 and 3333 bytes therefore gives three ranges:
            // 0-4095, 4096-5095 and 5096-8428.
            if (!piece.empty()) {
                expected.push_back(
                    {"/client" + Slashed(file.name), "bytes=" + std::to_string(first) + "-" +
                                                         std::to_string(first + piece.size() - 1)});
            }
            first += piece.size();
        }
    }

    const std::vector<NginxRequest> requests = server->Requests(expected.size());
    // The sizes must match before the loop below, which indexes both lists together. An extra
    // request, such as a repeated piece, fails here.
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(requests[i].requestLine);
        EXPECT_EQ(requests[i].uri, expected[i].uri);
        EXPECT_EQ(requests[i].range, expected[i].range);
        EXPECT_EQ(requests[i].status, 206);
    }
}

TEST_F(NginxDownloadTest, OverHttpsWithHttp2ThePiecesShareOneConnection) {
    CTestCertificates certificates(temp.Path() / "certificates");
    ASSERT_TRUE(certificates.Made()) << "the openssl tool could not make the certificates";
    std::vector<std::string> pieces;
    for (uint32_t i = 0; i < 12; ++i) {
        pieces.push_back(PatternBytes(64 * 1024, 80 + i));
    }
    const std::vector<TestFile> files = {{"\\Paks\\big.pak", pieces},
                                         {"\\Paks\\small.pak", {PatternBytes(5000, 99)}}};
    Serve(files, &certificates);
    ASSERT_TRUE(server->Running());
    CFakeClock clock;
    // Four transfers are allowed at once, so ending with a single connection means they were
    // multiplexed and not merely run one after another.
    JobOptions options = Options(clock, 4);
    options.trust.caFile = certificates.CaFile();
    CFilesDownload job(std::move(options));
    const fs::path save = temp.Path() / "save";
    const ProgressSnapshot done = RunUntilEnd(job, save);
    job.Shutdown();

    EXPECT_EQ(done.phase, JobPhase::Complete);
    for (const TestFile& file : files) {
        // EXPECT_TRUE over a comparison keeps a failure from printing both contents, which for
        // big.pak are 768 KiB each.
        EXPECT_TRUE(ReadBytes(ClientPath(save, file.name)) == file.Content()) << file.name;
    }
    // Parallel transfers may be logged in any order, so the ranges are compared without order. A
    // multiset, unlike a set, still notices a range that was requested twice.
    std::multiset<std::string> expected;
    for (const TestFile& file : files) {
        uint64_t first = 0;
        for (const std::string& piece : file.pieces) {
            expected.insert("/client" + Slashed(file.name) + " bytes=" + std::to_string(first) +
                            "-" + std::to_string(first + piece.size() - 1));
            first += piece.size();
        }
    }
    // One more than the ranges, for the manifest: 12 pieces of big.pak and 1 of small.pak make 13
    // ranges and 14 requests.
    const std::vector<NginxRequest> requests = server->Requests(expected.size() + 1);
    std::multiset<std::string> ranges;
    std::set<uint64_t> connectionsUsed;
    for (const NginxRequest& request : requests) {
        EXPECT_EQ(request.protocol, "HTTP/2.0") << request.requestLine;
        EXPECT_EQ(request.status, 206) << request.requestLine;
        connectionsUsed.insert(request.connection);
        if (request.uri != "/manifest.txt") {
            ranges.insert(request.uri + " " + request.range);
        }
    }
    EXPECT_EQ(ranges, expected);
    EXPECT_EQ(connectionsUsed.size(), 1u) << "the transfers did not share the connection";
}

// A server whose certificate the job does not trust is a manifest that cannot
// be fetched: the list is tried again and again, and nothing reaches the save
// folder. Trusted afterwards, the same server serves the whole client.
TEST_F(NginxDownloadTest, AnUntrustedServerKeepsTheJobRetryingTheListWithNothingWritten) {
    CTestCertificates certificates(temp.Path() / "certificates");
    ASSERT_TRUE(certificates.Made()) << "the openssl tool could not make the certificates";
    const std::vector<TestFile> files = {{"\\Paks\\a.pak", {PatternBytes(7000, 41)}}};
    Serve(files, &certificates);
    ASSERT_TRUE(server->Running());
    // Both untrusted rows and the trusted download share this folder, so the last job starts from
    // whatever the failed ones left, which must be nothing.
    const fs::path save = temp.Path() / "save";

    struct Row {
        const char* name;
        std::string caFile; // the bundle trusted, or libcurl's own when empty
    };
    const Row rows[] = {{"the system's authorities", ""},
                        {"another private authority", certificates.OtherCaFile()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CFakeClock clock;
        JobOptions options = Options(clock);
        options.trust.caFile = row.caFile;
        CFilesDownload job(std::move(options));
        job.Start(Utf8ToUtf16(save.string()), nullptr);
        job.Resume();
        // Each failed attempt at the list waits 1000 ms before the next; the
        // worker may still have been in one idle wait of its own.
        const uint32_t sleeps = clock.longSleeps.load();
        // Of four further long waits at most one is the idle wait, so at least three belong to
        // failed attempts. One failure would not show that the job keeps trying.
        ASSERT_TRUE(WaitFor([&] { return clock.longSleeps.load() >= sleeps + 4; }));
        // Progress and failure are read while the job is still retrying, before Shutdown ends it.
        const ProgressSnapshot progress = job.GetProgress();
        const JobFailure failure = job.GetFailure();
        job.Shutdown();
        EXPECT_EQ(progress.phase, JobPhase::LoadingList);
        EXPECT_EQ(failure.kind, FailureKind::NoConnection);
        EXPECT_EQ(failure.curlCode, CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_EQ(progress.doneBytes, 0u);
        EXPECT_EQ(progress.totalBytes, 0u);
        // The existence test has to come first, because fs::is_empty throws for a path that does
        // not exist.
        EXPECT_TRUE(!fs::exists(save) || fs::is_empty(save)) << "something was written";
        // The handshake failed, so no request reached the server.
        EXPECT_TRUE(server->Requests().empty());
    }

    // This runs after the loop because it fills both the save folder and the request log, which
    // the rows expect to be empty.
    CFakeClock clock;
    JobOptions options = Options(clock);
    options.trust.caFile = certificates.CaFile();
    CFilesDownload job(std::move(options));
    EXPECT_EQ(RunUntilEnd(job, save).phase, JobPhase::Complete);
    job.Shutdown();
    EXPECT_EQ(ReadBytes(ClientPath(save, files[0].name)), files[0].Content());
}

// One client file of three pieces and a local copy in each state the check
// and the downloader must handle.
struct LocalStateRow {
    const char* state;
    // Makes the local state; file is the local path, its folder exists
    // unless the row is about the missing tree.
    std::function<void(const fs::path& file, const std::string& content)> prepare;
    bool makeFolder;
    // The phase the job must end in. CheckFailed rows are judged by a separate branch that ignores
    // the queue fields.
    uint32_t phase;
    std::vector<uint32_t> queuedFirsts; // first offsets of the pieces queued
    // Size of the local copy as the check found it, 0 when there is none. A value above the target
    // size means the file must also be truncated.
    uint32_t localSize;
    // Bytes in intact pieces, counted before anything is fetched. In each row that completes, this
    // plus fetched makes the full 9500.
    uint64_t confirmedByCheck;
    uint64_t fetched;
};

TEST_F(NginxDownloadTest, LocalStatesQueueAndFetchOnlyWhatIsMissing) {
    // The pieces start at offsets 0, 4000 and 7000 and the file ends at 9500. The numbers in the
    // rows follow from these boundaries.
    const TestFile file = {
        "\\game data\\包\\asset #1.bin",
        {PatternBytes(4000, 11), PatternBytes(3000, 12), PatternBytes(2500, 13)}};
    Serve({file});
    ASSERT_TRUE(server->Running());
    const std::string content = file.Content();

    // Takes the bytes by value, so the reference content stays intact. XOR with a non-zero value
    // changes the byte whatever it was, so the piece around the offset is sure to differ.
    auto damage = [](const fs::path& path, std::string bytes, size_t offset) {
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
        WriteBytes(path, bytes);
    };
    const std::vector<LocalStateRow> rows = {
        {"missing",
         [](const fs::path&, const std::string&) {},
         true,
         JobPhase::Complete,
         {0, 4000, 7000},
         0,
         0,
         9500},
        {"empty",
         [](const fs::path& path, const std::string&) { WriteBytes(path, ""); },
         true,
         JobPhase::Complete,
         {0, 4000, 7000},
         0,
         0,
         9500},
        {"shorter, ends inside the second piece",
         [](const fs::path& path, const std::string& bytes) {
             // 5000 bytes hold the first piece and 1000 of the second piece's 3000. A partial
             // piece counts for nothing, so 3000 + 2500 = 5500 bytes are fetched again.
             WriteBytes(path, bytes.substr(0, 5000));
         },
         true,
         JobPhase::Complete,
         {4000, 7000},
         5000,
         4000,
         5500},
        {"longer, all pieces intact",
         [](const fs::path& path, const std::string& bytes) {
             // The file grows to 9500 + 777 = 10277 bytes. No piece is missing, yet the file is
             // still queued, with an empty piece list, because its tail must be cut off.
             WriteBytes(path, bytes + PatternBytes(777, 99));
         },
         true,
         JobPhase::Complete,
         {},
         10277,
         9500,
         0},
        {"one damaged piece",
         [&](const fs::path& path, const std::string& bytes) { damage(path, bytes, 5123); },
         true,
         JobPhase::Complete,
         {4000},
         9500,
         6500,
         3000},
        {"read-only with a damaged last piece",
         [&](const fs::path& path, const std::string& bytes) {
             // Offset 9499 is the last byte of the file, so only the third piece is bad. The
             // damage has to be written before the write permission is taken away.
             damage(path, bytes, 9499);
             fs::permissions(path, fs::perms::owner_read | fs::perms::group_read |
                                       fs::perms::others_read);
         },
         true,
         JobPhase::Complete,
         {7000},
         9500,
         7000,
         2500},
        {"a directory where the file should be",
         [](const fs::path& path, const std::string&) { fs::create_directories(path / "x"); },
         true,
         JobPhase::CheckFailed,
         {},
         0,
         0,
         0},
        {"missing folder tree",
         [](const fs::path&, const std::string&) {},
         false,
         JobPhase::Complete,
         {0, 4000, 7000},
         0,
         0,
         9500},
    };

    // Each row with the digests on the worker and on a pool of four threads.
    for (size_t run = 0; run < 2 * rows.size(); ++run) {
        // Runs 0 to 7 use one thread and runs 8 to 15 use four. Run 9, for example, is row 1 with
        // four threads.
        const unsigned threads = run < rows.size() ? 1 : 4;
        const LocalStateRow& row = rows[run % rows.size()];
        SCOPED_TRACE(std::string(row.state) + ", check threads " + std::to_string(threads));
        server->ClearRequests();
        // A folder for each run keeps the result of one row from becoming the starting state of
        // another.
        const fs::path save = temp.Path() / ("save" + std::to_string(run));
        const fs::path local = ClientPath(save, file.name);
        if (row.makeFolder) {
            fs::create_directories(local.parent_path());
        }
        row.prepare(local, content);

        CRecordingFileLayer layer;
        // Guards prepared, queued and confirmed, which the hook writes on the job's thread and the
        // test reads on its own. They are declared before the job, so they still exist while it is
        // being destroyed.
        std::mutex seenLock;
        bool prepared = false;
        std::deque<DownloadEntry> queued;
        uint64_t confirmed = 0;
        CRecordingClock clock;
        JobOptions options = Options(clock);
        options.checkThreads = threads;
        options.fileLayer = &layer;
        CFilesDownload job(std::move(options));
        // The hook needs the job, so it is set after the job is built but before it is started.
        layer.onPrepare = [&] {
            std::lock_guard guard(seenLock);
            // Only the first call is recorded. It shows the queue and the confirmed bytes as the
            // check left them; later calls must not overwrite that.
            if (!prepared) {
                prepared = true;
                queued = job.downloads; // the worker's own list, read on its thread
                confirmed = job.GetProgress().doneBytes;
            }
        };
        const ProgressSnapshot end = RunUntilEnd(job, save);
        job.Shutdown();

        EXPECT_EQ(end.phase, row.phase);
        // nginx's count and the file layer's count must both equal the missing bytes. Together
        // they show that intact pieces were neither downloaded nor written again.
        EXPECT_EQ(BytesServed(file.name), row.fetched);
        EXPECT_EQ(layer.pieceBytesWritten.load(), row.fetched);
        if (row.phase == JobPhase::CheckFailed) {
            // Three opens, each failure followed by a 1000 ms wait, before the phase.
            EXPECT_EQ(layer.Opens("rb"), 3);
            const std::vector<uint32_t> sleeps = clock.Sleeps();
            // At least three, since the job may sleep again after reaching the phase. Only the
            // first three waits belong to the failed opens.
            ASSERT_GE(sleeps.size(), 3u);
            EXPECT_EQ(sleeps[0], 1000u);
            EXPECT_EQ(sleeps[1], 1000u);
            EXPECT_EQ(sleeps[2], 1000u);
            EXPECT_EQ(end.doneBytes, 0u);
            std::lock_guard guard(seenLock);
            EXPECT_FALSE(prepared);
            // The directory was made with a child inside, and the job must leave it in place and
            // not clear the way for the file.
            EXPECT_TRUE(fs::is_directory(local));
            continue;
        }

        std::lock_guard guard(seenLock);
        ASSERT_TRUE(prepared);
        // There is one client file, so one entry, even in the row where no piece is missing.
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].localSize, row.localSize);
        EXPECT_EQ(queued[0].targetSize, content.size());
        std::vector<uint32_t> firsts;
        for (const PieceRecord& piece : queued[0].pieces) {
            firsts.push_back(piece.first);
        }
        EXPECT_EQ(firsts, row.queuedFirsts);
        EXPECT_EQ(confirmed, row.confirmedByCheck);
        EXPECT_EQ(end.doneBytes, content.size());
        EXPECT_EQ(end.totalBytes, content.size());
        EXPECT_EQ(ReadBytes(local), content);
        // Only the 10277-byte row is longer than its target and needs a truncation. Shorter files
        // must grow without one.
        EXPECT_EQ(layer.truncates.load(), row.localSize > content.size() ? 1 : 0);

        struct stat info {};
        ASSERT_EQ(::stat(local.c_str(), &info), 0);
        // This matches the text of the row's state, so renaming that row would silently skip the
        // permission check.
        if (std::string(row.state).starts_with("read-only")) {
            // The row sets mode 0444, and adding owner write gives 0644. The mask drops the file
            // type bits that st_mode also holds.
            EXPECT_EQ(info.st_mode & 0777, 0644u); // owner write added, the rest kept
        }
    }
}

// A pause during the check stops it once the pieces in hand are judged (on one
// thread right after the piece read at that moment); Resume checks again from the
// first file and then fetches only the damaged piece.
TEST_F(NginxDownloadTest, PauseDuringTheCheckStopsAfterThePiecesInHandAndResumeStartsOver) {
    constexpr uint32_t kPiece = 64 * 1024;
    std::vector<TestFile> files;
    for (const char* name : {"\\a.pak", "\\b.pak", "\\c.pak"}) {
        TestFile file{name, {}};
        for (uint32_t i = 0; i < 6; ++i) {
            file.pieces.push_back(
                PatternBytes(kPiece, static_cast<uint32_t>(files.size() * 10 + i)));
        }
        files.push_back(file);
    }
    Serve(files);
    ASSERT_TRUE(server->Running());

    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("check threads " + std::to_string(threads));
        server->ClearRequests();
        const fs::path save = temp.Path() / ("save" + std::to_string(threads));
        for (const TestFile& file : files) {
            WriteBytes(ClientPath(save, file.name), file.Content());
        }
        std::string damaged = files[2].Content();
        // Byte 262151 lies in the fifth piece of c.pak, which covers 262144 to 327679. That is the
        // one range expected from the server at the end.
        damaged[4 * kPiece + 7] ^= 0x10;
        WriteBytes(ClientPath(save, files[2].name), damaged);

        CRecordingFileLayer layer;
        CRecordingClock clock;
        JobOptions options = Options(clock);
        options.checkThreads = threads;
        options.fileLayer = &layer;
        CFilesDownload job(std::move(options));
        // During the first read of the second piece of the second file. The check
        // has ended once the worker sleeps after it.
        std::atomic<bool> pausedRead{false};
        std::atomic<bool> checkEnded{false};
        layer.onReadAt = [&](const std::string& name, uint64_t offset, size_t) {
            // The exchange lets the pause happen once. The check after Resume reads the same piece
            // again and must run through.
            if (name.ends_with("b.pak") && offset == kPiece && !pausedRead.exchange(true)) {
                job.Pause();
            }
        };
        clock.onSleep = [&](uint32_t) {
            if (pausedRead.load()) {
                checkEnded = true;
            }
        };
        job.Start(Utf8ToUtf16(save.string()), nullptr);
        job.Resume();
        ASSERT_TRUE(WaitFor([&] { return checkEnded.load(); }));
        clock.onSleep = nullptr;
        // One thread stops right after that piece; more stop once the pieces
        // in hand are judged, every one of them read once.
        const int pausedReads = layer.reads.load();
        // The most pieces that can already be under way when the pause arrives: each checking
        // thread and each read-ahead buffer may hold a full buffer of them.
        const int inHand = static_cast<int>(CCheckPipeline::kPiecesPerBuffer *
                                            (threads + CCheckPipeline::kReadAhead));
        if (threads == 1) {
            EXPECT_EQ(pausedReads, 8) << "no piece is read after the pause";
        }
        EXPECT_GE(pausedReads, 8);
        // The client has 18 pieces, so the bound is capped there however many could be in hand.
        EXPECT_LE(pausedReads, std::min(8 + inHand, 18));
        const uint32_t pausedFiles = job.checkedFiles.load();
        // The count includes a file as soon as its check begins. Reads 1 to 12 cover a.pak and
        // b.pak, so a thirteenth read means c.pak was begun.
        EXPECT_EQ(pausedFiles, pausedReads > 12 ? 3u : 2u);
        ProgressSnapshot paused = job.GetProgress();
        EXPECT_EQ(paused.phase, JobPhase::Checking);
        // Every piece judged is intact but the fifth of the third file.
        EXPECT_EQ(paused.doneBytes,
                  static_cast<uint64_t>(pausedReads - (pausedReads >= 17 ? 1 : 0)) * kPiece);
        {
            // resumePhase is read straight from the running job, so its own lock is needed. The
            // extra scope releases it before Resume.
            std::lock_guard guard(job.lock);
            EXPECT_EQ(job.resumePhase, JobPhase::Checking);
        }

        job.Resume();
        // The failure phases are listed too, so that a failed job ends the wait and is reported by
        // the phase check below.
        const ProgressSnapshot end =
            WaitForPhase(job, {JobPhase::Complete, JobPhase::CheckFailed, JobPhase::WriteFailed});
        job.Shutdown();
        EXPECT_EQ(end.phase, JobPhase::Complete);
        EXPECT_EQ(end.doneBytes, 18u * kPiece);
        // The counter is not reset by the second check, which adds all three files again: 2
        // becomes 5, or 3 becomes 6.
        EXPECT_EQ(job.checkedFiles.load(), pausedFiles + 3u);
        // All 18 pieces are read again, including those judged before the pause, so 8 reads become
        // 26.
        EXPECT_EQ(layer.reads.load(), pausedReads + 18);
        EXPECT_EQ(ReadBytes(ClientPath(save, files[2].name)), files[2].Content());
        const std::vector<NginxRequest> requests = server->Requests(2);
        // Exactly two requests: the manifest is not loaded again after Resume, and the intact
        // pieces are not fetched.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].uri, "/manifest.txt");
        EXPECT_EQ(requests[1].uri, "/client/c.pak");
        EXPECT_EQ(requests[1].range, "bytes=262144-327679");
    }
}

// run_job: its exit code, its lines and what it told on standard error for a
// finished, a failed and a timed-out job.
struct RunJobResult {
    // Stays -1 when the program could not be started or did not exit normally, which keeps those
    // cases apart from its own codes 0, 1 and 2.
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string errors;
};

// The arguments go to the shell as they are, so the caller quotes them. The error file is replaced
// on each call, so runs may share one path without mixing their messages.
RunJobResult RunJob(const std::string& arguments, const fs::path& errorFile) {
    RunJobResult result;
    const std::string command =
        std::string(KORVATH_RUN_JOB) + " " + arguments + " 2>'" + errorFile.string() + "'";
    std::FILE* output = ::popen(command.c_str(), "r");
    if (!output) {
        return result;
    }
    char line[4096];
    while (std::fgets(line, sizeof(line), output)) {
        // fgets keeps the newline, so each entry ends with one. Output lines of 4096 characters or
        // more would be split over several entries.
        result.lines.emplace_back(line);
    }
    // pclose waits for the program to end, so the error file is complete when it is read below.
    const int status = ::pclose(output);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = ReadBytes(errorFile);
    return result;
}

TEST_F(NginxDownloadTest, RunJobReportsTheOutcome) {
    const std::vector<TestFile> files = {{"\\a\\b.bin", {PatternBytes(5000, 71), ""}},
                                         {"\\c.bin", {PatternBytes(70000, 72)}}};
    Serve(files);
    ASSERT_TRUE(server->Running());
    WriteBytes(temp.Path() / "www" / "bad.txt", "not a manifest\r\n");
    const std::string save = (temp.Path() / "save").string();
    const fs::path errors = temp.Path() / "run_job.err";

    const RunJobResult done =
        RunJob("'" + server->Url("/manifest.txt") + "' '" + save + "'", errors);
    EXPECT_EQ(done.exitCode, 0);
    ASSERT_FALSE(done.lines.empty());
    // 5000 + 0 + 70000 = 75000 bytes; the empty piece adds nothing to the total.
    EXPECT_TRUE(done.lines.back().starts_with(
        "{\"phase\":4,\"doneBytes\":75000,\"totalBytes\":75000,\"seconds\":"))
        << done.lines.back();
    EXPECT_TRUE(done.lines.back().ends_with(",\"checkedFiles\":2}\n")) << done.lines.back();
    // Every byte of the client passed through write() at least once.
    long long written = -1;
    // The field is searched for by name, so the fields between seconds and checkedFiles may change
    // without breaking this test.
    const size_t field = done.lines.back().find("\"wchar\":");
    ASSERT_NE(field, std::string::npos) << done.lines.back();
    ASSERT_EQ(std::sscanf(done.lines.back().c_str() + field, "\"wchar\":%lld", &written), 1);
    EXPECT_GE(written, 75000);
    EXPECT_EQ(ReadBytes(ClientPath(save, files[1].name)), files[1].Content());

    const RunJobResult rejected =
        RunJob("'" + server->Url("/bad.txt") + "' '" + save + "'", errors);
    // A damaged list ends the job with code 1. So does a 404 below, whereas a refused connection
    // is retried until the time limit and gives code 2.
    EXPECT_EQ(rejected.exitCode, 1);
    ASSERT_FALSE(rejected.lines.empty());
    EXPECT_TRUE(rejected.lines.back().starts_with("{\"phase\":5,")) << rejected.lines.back();
    EXPECT_EQ(rejected.errors, "run_job: phase 5 ListFailed: the list is damaged at line 2: its "
                               "digest line is malformed\n");
    // The error text was copied into the result before the next run replaced the file, so it can
    // still be compared here.
    EXPECT_EQ(done.errors, "");

    const RunJobResult missing =
        RunJob("'" + server->Url("/absent.txt") + "' '" + save + "'", errors);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.errors, "run_job: phase 5 ListFailed: the server answered HTTP 404\n");

    // A manifest server that refuses connections keeps the job in phase 1.
    CRefusedPort refused;
    // The third argument limits the run to 0.2 seconds, far below the 10 seconds after which
    // failing attempts are told.
    const RunJobResult late = RunJob("'" + refused.Url("/m.txt") + "' '" + save + "' 0.2", errors);
    EXPECT_EQ(late.exitCode, 2);
    ASSERT_FALSE(late.lines.empty());
    // Phase 0 when the worker was still in its first idle second.
    EXPECT_TRUE(late.lines.back().starts_with("{\"phase\":1,") ||
                late.lines.back().starts_with("{\"phase\":0,"))
        << late.lines.back();
    // Attempts that have failed for under 10 s are not told yet.
    EXPECT_EQ(late.errors, "");
    // After about 10 s they are, once while the cause stays the same.
    const RunJobResult told = RunJob("'" + refused.Url("/m.txt") + "' '" + save + "' 11.5", errors);
    EXPECT_EQ(told.exitCode, 2);
    EXPECT_EQ(told.errors, "run_job: phase 1 LoadingList: no connection to the server (curl 7: "
                           "Couldn't connect to server)\n");
}

} // namespace
