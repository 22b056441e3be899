// The cause of a job's last failure, beside its phase: server faults of the
// list step and file faults of the check and the download, each against the
// cause the job gives.

#include "download_test_support.h"
#include "manifest_builder.h"
#include "range_handler.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two pieces of 3000 and 2000 bytes, 5000 in all. The backslashes of the list's name become
// slashes in the URL, so the servers offer it as /client/data/a.bin.
const TestFile kFile = {"\\data\\a.bin", {PatternBytes(3000, 31), PatternBytes(2000, 32)}};

// One answer of the server and the cause it must lead to. The fields that do not belong to the
// kind are compared too, so a row with 0 or {} demands that the job leaves them at their defaults.
struct ServerFaultRow {
    const char* fault;
    // Answers the manifest request; base is where the client's files are.
    std::function<void(const std::string& base, httplib::Response& response)> answer;
    uint32_t phase; // LoadingList: the attempts keep failing
    FailureKind kind;
    long httpStatus;
    int curlCode;
    ListDamage damage;
};

// Each row runs a job of its own against a list path of its own. Phase, kind, HTTP status, curl
// code and damage are all compared, so a stray detail beside the right kind fails the row as well.
TEST(FailureCause, ServerFaultsOfTheListStep) {
    // Fills the digest field of a hand-written file line, so that the name is the only thing wrong
    // with that line.
    const std::string D(32, 'D');
    const std::vector<ServerFaultRow> rows = {
        {"error page with 404",
         [](const std::string&, httplib::Response& response) {
             AnswerRaw(response, 404, "<html>404 Not Found</html>");
         },
         JobPhase::ListFailed,
         FailureKind::HttpStatus,
         404,
         0,
         {}},
        {"busy page with 503",
         [](const std::string&, httplib::Response& response) {
             // A whole error page ends the list step even with a 503. The 500 of the next row
             // breaks off in its body and is tried again instead, yet it still reports its status
             // with curl code 0.
             AnswerRaw(response, 503, "<html>Service Unavailable</html>");
         },
         JobPhase::ListFailed,
         FailureKind::HttpStatus,
         503,
         0,
         {}},
        {"500 whose body breaks off",
         [](const std::string&, httplib::Response& response) { AnswerBrokenOff(response, 500); },
         JobPhase::LoadingList,
         FailureKind::HttpStatus,
         500,
         0,
         {}},
        {"damaged second file line",
         [D](const std::string& base, httplib::Response& response) {
             response.set_content(
                 SignManifest(base, ",2\r\n" + ManifestFileLines({kFile}) + "\\b.bin,1,7\r\n"),
                 "text/plain");
         },
         JobPhase::ListFailed,
         FailureKind::ListDamaged,
         0,
         0,
         {4, ListFault::BadFileLine}},
        {"digest does not match",
         [](const std::string& base, httplib::Response& response) {
             std::string text = BuildManifest(base, {kFile});
             text[text.find("\r\n") + 2] ^= 1;
             response.set_content(text, "text/plain");
         },
         JobPhase::ListFailed,
         FailureKind::ListDamaged,
         0,
         0,
         {2, ListFault::DigestMismatch}},
        {"a name that leaves the folder",
         [D](const std::string& base, httplib::Response& response) {
             response.set_content(SignManifest(base, ",1\r\n\\..\\x.bin,1,3," + D + "\r\n"),
                                  "text/plain");
         },
         JobPhase::ListFailed,
         FailureKind::NameRefused,
         0,
         0,
         {3, ListFault::UnsafeName}},
        {"base URL with a fragment",
         [](const std::string& base, httplib::Response& response) {
             response.set_content(BuildManifest(base + "#x", {kFile}), "text/plain");
         },
         JobPhase::ListFailed,
         FailureKind::ListDamaged,
         0,
         0,
         {1, ListFault::BadBaseUrl}},
    };

    // One server takes all rows. Every path is registered before the first job starts.
    CTestHttpServer server;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string path = "/list" + std::to_string(i) + ".txt";
        const ServerFaultRow& row = rows[i];
        // The handler holds references to the row and the server and runs long after this loop.
        // That works because rows is never changed and is declared before server, so it is
        // destroyed after it.
        server.Server().Get(path,
                            [&row, &server](const httplib::Request&, httplib::Response& response) {
                                row.answer(server.Url("/client"), response);
                            });
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const ServerFaultRow& row = rows[i];
        SCOPED_TRACE(row.fault);
        CTempDir save;
        CFakeClock clock{5000};
        CFilesDownload job(TestJobOptions(clock, server.Url("/list" + std::to_string(i) + ".txt")));
        // Start alone leaves the job idle; it is Resume that sets it to work on the list.
        job.Start(Utf8ToUtf16(save.String()), nullptr);
        job.Resume();
        // A retried list reaches no end phase to wait for, so this branch watches the clock and
        // the cause instead.
        if (row.phase == JobPhase::LoadingList) {
            // Retried: the idle waits before Resume count among the long sleeps.
            ASSERT_TRUE(WaitFor([&] {
                // The sleeps alone could all be idle ones from before Resume. The second condition
                // makes sure that an attempt has really failed.
                return clock.longSleeps.load() >= 2 && job.GetFailure().kind != FailureKind::None;
            }));
        } else {
            // Complete is in the set so that a job which accepts the bad answer ends the wait and
            // fails the comparison, instead of holding the test until the wait gives up.
            EXPECT_EQ(WaitForPhase(job, {JobPhase::ListFailed, JobPhase::Complete}).phase,
                      row.phase);
        }
        const JobFailure failure = job.GetFailure();
        job.Shutdown();
        // The phase is read after Shutdown, so this also checks that stopping a job that is still
        // retrying does not move it out of LoadingList.
        EXPECT_EQ(job.GetProgress().phase, row.phase);
        EXPECT_EQ(failure.kind, row.kind);
        EXPECT_EQ(failure.httpStatus, row.httpStatus);
        EXPECT_EQ(failure.curlCode, row.curlCode);
        EXPECT_EQ(failure.damage.line, row.damage.line);
        EXPECT_EQ(failure.damage.fault, row.damage.fault);
    }
}

// No connection: the cause is curl's, and it dates from the first attempt
// however many follow. Resume clears it; success clears it too.
TEST(FailureCause, NoConnectionKeepsTheTickOfTheFirstFailedAttempt) {
    CRefusedPort refused;
    CTempDir save;
    CFakeClock clock{7000};
    CFilesDownload job(TestJobOptions(clock, refused.Url("/m.txt")));
    // A job that has not been started has no cause.
    EXPECT_EQ(job.GetFailure().kind, FailureKind::None);
    job.Start(Utf8ToUtf16(save.String()), nullptr);
    job.Resume();
    ASSERT_TRUE(WaitFor([&] { return job.GetFailure().kind != FailureKind::None; }));
    const JobFailure first = job.GetFailure();
    EXPECT_EQ(first.kind, FailureKind::NoConnection);
    EXPECT_EQ(first.curlCode, CURLE_COULDNT_CONNECT);
    // The clock starts at 7000, so a smaller tick, such as a 0 that was never filled in, cannot be
    // the time of an attempt.
    EXPECT_GE(first.failingSince, 7000u);

    // Counts from the present total, so sleeps from before the first failure cannot satisfy the
    // wait for three more.
    const uint32_t sleeps = clock.longSleeps.load();
    ASSERT_TRUE(WaitFor([&] { return clock.longSleeps.load() >= sleeps + 3; }));
    const JobFailure later = job.GetFailure();
    EXPECT_EQ(later.kind, FailureKind::NoConnection);
    // Later failures of the same kind must not move the tick; it tells how long the trouble has
    // lasted, not when it was last seen.
    EXPECT_EQ(later.failingSince, first.failingSince);
    // Three more long sleeps must have moved the fake clock by 3000 or more, which takes each of
    // them as at least 1000 ticks.
    EXPECT_GE(clock.TickCount() - later.failingSince, 3000u);
    EXPECT_EQ(job.GetProgress().phase, JobPhase::LoadingList);

    job.Pause();
    job.Resume();
    const JobFailure resumed = job.GetFailure();
    // The job may fail again before GetFailure is called, so a cause is allowed if its tick is
    // new. If the first was 7000, the clock now stands at 10000 or later, and a failure after
    // Resume must carry such a tick; the old one would show that Resume cleared nothing.
    EXPECT_TRUE(resumed.kind == FailureKind::None || resumed.failingSince > first.failingSince);
    job.Shutdown();
}

// File faults: the errno of the call that failed names the cause.
struct DiskFaultRow {
    const char* fault;
    // Set on the layer; sets errno where it fails a call.
    std::function<void(CRecordingFileLayer& layer)> arm;
    // Where this is false there is no local file at all, so the check and the cut have nothing to
    // trip over and the fault waits for the download.
    bool localFileLonger; // a local file longer than its target, so it is cut
    uint32_t phase;
    FailureKind kind;
    int error;
};

// Each row goes through the job twice: once with the fault armed, up to the failed phase, and once
// after Resume with the fault gone, up to the finished file.
TEST(FailureCause, DiskFaultsOfTheCheckAndTheDownload) {
    const std::vector<DiskFaultRow> rows = {
        {"check cannot open a file: no permission",
         [](CRecordingFileLayer& layer) {
             // A hook returns true to make the call fail. Only reading opens are refused here, and
             // they happen in the check because the row puts a local file in place.
             layer.failOpen = [](const std::string& mode) {
                 errno = EACCES;
                 return mode == "rb";
             };
         },
         true, JobPhase::CheckFailed, FailureKind::FolderNotWritable, EACCES},
        {"cut refused: read-only file system",
         [](CRecordingFileLayer& layer) {
             // Opening and reading work in this row, so the check passes and the job fails one
             // step later, with PrepareFailed instead of CheckFailed.
             layer.failTruncate = [] {
                 errno = EROFS;
                 return true;
             };
         },
         true, JobPhase::PrepareFailed, FailureKind::FolderNotWritable, EROFS},
        {"allocation finds the disk full",
         [](CRecordingFileLayer& layer) {
             // Unlike the other hooks this one hands back the result of the call itself, wrapped
             // in an optional.
             layer.failAllocate = [] {
                 errno = ENOSPC;
                 return std::optional(AllocateResult::Failed);
             };
         },
         false, JobPhase::WriteFailed, FailureKind::DiskFull, ENOSPC},
        {"piece write over quota",
         [](CRecordingFileLayer& layer) {
             // Appending writes go through, so the file can still be extended; the writes of
             // pieces into it are what fails. EDQUOT must count as a full disk just as ENOSPC
             // does.
             layer.failWrite = [](bool appending, size_t) {
                 errno = EDQUOT;
                 return !appending;
             };
         },
         false, JobPhase::WriteFailed, FailureKind::DiskFull, EDQUOT},
        {"open for the extension refused: a link not followed",
         [](CRecordingFileLayer& layer) {
             // Mode "ab" is the open that extends the file. ELOOP is what open gives for a
             // symbolic link it was told not to follow, so the cause is the name and not a lack of
             // permission.
             layer.failOpen = [](const std::string& mode) {
                 errno = ELOOP;
                 return mode == "ab";
             };
         },
         false, JobPhase::WriteFailed, FailureKind::NameRefused, ELOOP},
        {"piece write fails with an I/O error",
         [](CRecordingFileLayer& layer) {
             // EIO points neither to space nor to permission nor to the name, so it falls to the
             // general FileError and keeps its number.
             layer.failWrite = [](bool appending, size_t) {
                 errno = EIO;
                 return !appending;
             };
         },
         false, JobPhase::WriteFailed, FailureKind::FileError, EIO},
        {"write fails and tells no errno",
         [](CRecordingFileLayer& layer) {
             // Setting errno to 0 wipes what an earlier call may have left there. The cause must
             // then be FileError with 0, not a guess from a stale number.
             layer.failWrite = [](bool appending, size_t) {
                 errno = 0;
                 return !appending;
             };
         },
         false, JobPhase::WriteFailed, FailureKind::FileError, 0},
    };

    const std::string content = kFile.Content();
    CTestHttpServer server;
    // The server is honest for every row; all faults come from the file layer.
    server.ServeFile("/client/data/a.bin", content);
    server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), {kFile}));
    for (const DiskFaultRow& row : rows) {
        SCOPED_TRACE(row.fault);
        CTempDir save;
        if (row.localFileLonger) {
            // The local file gets 5004 bytes against a target of 5000, so the check has a file to
            // open and the job has four bytes to cut.
            WriteBytes(ClientPath(save.Path(), kFile.name), content + "tail");
        }
        // The job keeps a pointer to the layer, so the layer is declared first and outlives it.
        CRecordingFileLayer layer;
        row.arm(layer);
        CFakeClock clock;
        JobOptions options = TestJobOptions(clock, server.Url("/manifest.txt"));
        options.fileLayer = &layer;
        CFilesDownload job(std::move(options));
        const ProgressSnapshot end = RunUntilEnd(job, save.Path());
        const JobFailure failure = job.GetFailure();
        EXPECT_EQ(end.phase, row.phase);
        EXPECT_EQ(failure.kind, row.kind);
        EXPECT_EQ(failure.systemError, row.error);

        // Resume forgets the cause; with the fault gone the job completes
        // and has none.
        layer.failOpen = nullptr;
        // All four hooks are cleared whichever one the row had set, so the second run meets the
        // plain file layer.
        layer.failTruncate = nullptr;
        layer.failAllocate = nullptr;
        layer.failWrite = nullptr;
        job.Resume();
        // Waiting for the row's failed phase too ends the wait if the fault comes back. This
        // relies on Resume having left that phase by the time it returns; otherwise the old phase
        // would end the wait at once.
        EXPECT_EQ(WaitForPhase(job, {JobPhase::Complete, row.phase}).phase, JobPhase::Complete);
        job.Shutdown();
        EXPECT_EQ(job.GetFailure().kind, FailureKind::None);
        // The exact comparison also shows that a file which began with the extra tail has lost it.
        EXPECT_EQ(ReadBytes(ClientPath(save.Path(), kFile.name)), content);
    }
}

// A save folder on a file system mounted read-only: the folder cannot be made,
// and that refusal, not the missing file, is the cause.
TEST(FailureCause, SaveFolderOnAReadOnlyFileSystem) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    CTempDir temp;
    const fs::path disk = temp.Path() / "ro";
    fs::create_directories(disk);
    // Being root is not always enough, as in a container without the right to mount, hence a
    // second skip. A read-only mount is used because root passes over permission bits but is still
    // refused with EROFS.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // Declared after temp and before the server and the job, so the unmount runs once the job is
    // gone and before the temporary folder is removed. It also runs when the test is left early.
    struct Unmount {
        fs::path path;
        // MNT_DETACH takes the mount out of the tree even if something still holds it open.
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    CTestHttpServer server;
    server.ServeFile("/client/data/a.bin", kFile.Content());
    server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), {kFile}));
    CFakeClock clock;
    CFilesDownload job(TestJobOptions(clock, server.Url("/manifest.txt")));
    // The folder "save" does not exist on the mount. That does not stop the check, which merely
    // finds the file missing; the failure comes when the download has to create the folder.
    const ProgressSnapshot end = RunUntilEnd(job, disk / "save");
    job.Shutdown();
    EXPECT_EQ(end.phase, JobPhase::WriteFailed);
    // Phase and cause stay readable after Shutdown.
    const JobFailure failure = job.GetFailure();
    EXPECT_EQ(failure.kind, FailureKind::FolderNotWritable);
    EXPECT_EQ(failure.systemError, EROFS);
}

// An https list whose server redirects to plain http: every attempt fails and
// says why, and nothing is asked of the plain server. A piece redirected the
// same way is never taken either.
TEST(FailureCause, RedirectFromHttpsToHttp) {
    CTempDir temp;
    CTestCertificates certificates(temp.Path());
    ASSERT_TRUE(certificates.Made()) << "the openssl tool could not make the certificates";
    // The plain server has a good list and a good file, so a job that followed the redirect would
    // get what it wants and be caught by the request count.
    CTestHttpServer plain;
    CTestHttpServer secure(certificates.ServerCertificate(), certificates.ServerKey());
    const std::string content = kFile.Content();
    plain.ServeFile("/client/data/a.bin", content);
    plain.ServeFile("/list.txt", BuildManifest(plain.Url("/client"), {kFile}));
    secure.ServeFile("/list.txt", BuildManifest(secure.Url("/client"), {kFile}));
    for (const char* path : {"/moved.txt", "/client/data/a.bin"}) {
        // Capturing path by value copies only a pointer, which stays valid after the loop because
        // it points to a string literal.
        secure.Server().Get(
            path, [&plain, path](const httplib::Request&, httplib::Response& response) {
                response.set_redirect(
                    plain.Url(std::string(path) == "/moved.txt" ? "/list.txt" : path));
            });
    }
    // The first list is itself redirected. The second is served honestly over https, so there the
    // redirect is first met at the pieces.
    for (const char* list : {"/moved.txt", "/list.txt"}) {
        SCOPED_TRACE(list);
        CTempDir save;
        CFakeClock clock;
        JobOptions options = TestJobOptions(clock, secure.Url(list));
        // Without the test's own CA the TLS handshake would fail, and the job would never see the
        // redirect.
        options.trust = {certificates.CaFile(), ""};
        CFilesDownload job(std::move(options));
        job.Start(Utf8ToUtf16(save.String()), nullptr);
        job.Resume();
        // Three attempts at the list, or the list and three at the piece.
        secure.ClearRequests();
        // The file has two pieces, so a fourth request is a retry in either round, even if both
        // pieces are asked for side by side. By then an attempt has failed and left its cause.
        ASSERT_TRUE(WaitFor([&] { return secure.RequestCount() >= 4; }));
        const ProgressSnapshot progress = job.GetProgress();
        const JobFailure failure = job.GetFailure();
        job.Shutdown();
        EXPECT_EQ(plain.RequestCount(), 0u);
        if (std::string(list) == "/moved.txt") {
            EXPECT_EQ(progress.phase, JobPhase::LoadingList);
            EXPECT_EQ(failure.kind, FailureKind::InsecureRedirect);
            // Any 3xx status will do: 302 / 100 is 3, and so is 307 / 100.
            EXPECT_EQ(failure.httpStatus / 100, 3);
        } else {
            EXPECT_EQ(progress.phase, JobPhase::Downloading);
            EXPECT_EQ(failure.kind, FailureKind::InsecureRedirect);
            EXPECT_EQ(progress.doneBytes, 0u);
            // The file already has its full 5000 bytes although no piece was accepted, so its size
            // says nothing about progress; only the content on the next line does.
            EXPECT_EQ(fs::file_size(ClientPath(save.Path(), kFile.name)), content.size());
            EXPECT_NE(ReadBytes(ClientPath(save.Path(), kFile.name)), content);
        }
    }
}

// Piece requests that keep failing: the download stays in phase 3 and its
// cause names what the server did; once the server answers honestly the job
// completes and the cause is gone.
TEST(FailureCause, ServerFaultsOfThePieces) {
    const std::string content = kFile.Content();
    const struct {
        const char* fault;
        // Both offsets are inclusive, as in a Range header, so the length is last - first + 1: for
        // the second piece 4999 - 3000 + 1 = 2000.
        std::function<void(uint64_t first, uint64_t last, httplib::Response& response)> answer;
        FailureKind kind;
        long httpStatus;
        int curlCode;
    } rows[] = {
        {"error page with 404",
         [](uint64_t, uint64_t, httplib::Response& response) {
             AnswerRaw(response, 404, "<html>404 Not Found</html>");
         },
         FailureKind::HttpStatus, 404, 0},
        {"429 without Retry-After",
         [](uint64_t, uint64_t, httplib::Response& response) {
             AnswerRaw(response, 429, "slow down");
         },
         FailureKind::HttpStatus, 429, 0},
        {"a short page with 200",
         [](uint64_t, uint64_t, httplib::Response& response) {
             // The status is a success, so the cause is the wrong piece and httpStatus stays 0.
             AnswerRaw(response, 200, "<html>maintenance</html>");
         },
         FailureKind::PieceMismatch, 0, 0},
        {"one wrong byte",
         [&](uint64_t first, uint64_t last, httplib::Response& response) {
             std::string body = content.substr(first, last - first + 1);
             // One bit changes and the length stays right, so only the digest can give the piece
             // away.
             body[10] ^= 1;
             AnswerPart(response, content.size(), first, body);
         },
         FailureKind::PieceMismatch, 0, 0},
        {"a body that breaks off",
         [&](uint64_t first, uint64_t last, httplib::Response& response) {
             // Only 100 bytes will be sent, while the headers announce the full range, 3000 bytes
             // for the first piece. curl reports the shortfall as CURLE_PARTIAL_FILE, and the job
             // counts it as a lost connection.
             const std::string body = content.substr(first, 100);
             response.status = 206;
             response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                      std::to_string(last) + "/" +
                                                      std::to_string(content.size()));
             response.set_content_provider(last - first + 1, "application/octet-stream",
                                           [body](size_t offset, size_t, httplib::DataSink& sink) {
                                               // The first call has offset 0 and sends the 100
                                               // bytes; the next has offset 100, which is no longer
                                               // below the size, and gives up. The body is captured
                                               // by value because the provider runs after the
                                               // handler has returned.
                                               if (offset < body.size()) {
                                                   sink.write(body.data() + offset,
                                                              body.size() - offset);
                                                   return true;
                                               }
                                               return false; // the connection is dropped
                                           });
         },
         FailureKind::NoConnection, 0, CURLE_PARTIAL_FILE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        CTestHttpServer server;
        // Both are atomic because the server's threads use them while the test thread reads one
        // and sets the other.
        std::atomic<bool> honest{false};
        std::atomic<int> faults{0};
        RangeHooks hooks;
        // Returning false leaves the request to RangeHandler, which then serves the true bytes;
        // returning true means the row has already filled in the response.
        hooks.answer = [&](uint64_t first, uint64_t last, httplib::Response& response) {
            if (honest.load()) {
                return false;
            }
            faults.fetch_add(1);
            row.answer(first, last, response);
            return true;
        };
        server.Server().Get("/client/data/a.bin", RangeHandler(content, hooks));
        server.ServeFile("/list.txt", BuildManifest(server.Url("/client"), {kFile}));
        CTempDir save;
        CFakeClock clock;
        CFilesDownload job(TestJobOptions(clock, server.Url("/list.txt")));
        job.Start(Utf8ToUtf16(save.String()), nullptr);
        job.Resume();
        // With two pieces, a third faulty answer must belong to a retry, so at least one failure
        // has been dealt with before the cause is read.
        ASSERT_TRUE(WaitFor([&] { return faults.load() >= 3; }));
        const ProgressSnapshot progress = job.GetProgress();
        const JobFailure failure = job.GetFailure();
        EXPECT_EQ(progress.phase, JobPhase::Downloading);
        EXPECT_EQ(failure.kind, row.kind);
        EXPECT_EQ(failure.httpStatus, row.httpStatus);
        EXPECT_EQ(failure.curlCode, row.curlCode);
        // No Pause or Resume follows: the job has to recover through its own retries, and success
        // alone has to clear the cause.
        honest.store(true);
        EXPECT_EQ(WaitForPhase(job, {JobPhase::Complete}).phase, JobPhase::Complete);
        EXPECT_EQ(job.GetFailure().kind, FailureKind::None);
        job.Shutdown();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of raw bytes.
        EXPECT_TRUE(ReadBytes(ClientPath(save.Path(), kFile.name)) == content);
    }
}

TEST(FailureCause, DescriptionsAreOneStableLine) {
    // Starts from a bare failure of the given kind, lets the row fill in the details that matter,
    // and returns the finished text, so the table holds plain strings.
    const auto with = [](FailureKind kind, auto&& set) {
        JobFailure failure = FailureOf(kind);
        set(failure);
        return DescribeFailure(failure);
    };
    // For kinds whose text must stand without any detail.
    const auto nothing = [](JobFailure&) {};
    const struct {
        std::string text;
        // The words after "curl 7", "errno 28" and "errno 30" match the messages of libcurl and
        // the C library, so a row can fail when one of those rewords its message.
        const char* expected;
    } rows[] = {
        {with(FailureKind::HttpStatus, [](JobFailure& f) { f.httpStatus = 404; }),
         "the server answered HTTP 404"},
        {with(FailureKind::NoConnection, [](JobFailure& f) { f.curlCode = CURLE_COULDNT_CONNECT; }),
         "no connection to the server (curl 7: Couldn't connect to server)"},
        {with(FailureKind::ListDamaged,
              [](JobFailure& f) {
                  f.damage = {4, ListFault::BadFileLine};
              }),
         "the list is damaged at line 4: the file line is malformed"},
        {with(FailureKind::ListDamaged,
              [](JobFailure& f) {
                  f.damage = {0, ListFault::TooLong};
              }),
         "the list is damaged: it is too long"},
        {with(FailureKind::NameRefused,
              [](JobFailure& f) {
                  f.damage = {3, ListFault::UnsafeName};
              }),
         "a file name is refused at line 3"},
        {with(FailureKind::SignatureMissing, [](JobFailure& f) { f.httpStatus = 404; }),
         "the list's signature is missing (HTTP 404)"},
        {with(FailureKind::SignatureWrong, nothing), "the list's signature is wrong"},
        {with(FailureKind::DiskFull, [](JobFailure& f) { f.systemError = ENOSPC; }),
         "the disk is full (errno 28: No space left on device)"},
        {with(FailureKind::DiskFull, [](JobFailure& f) { f.bytesMissing = 12345; }),
         "the disk is full: 12345 more bytes are needed"},
        {with(FailureKind::FolderNotWritable, [](JobFailure& f) { f.systemError = EROFS; }),
         "the save folder cannot be written (errno 30: Read-only file system)"},
        {with(FailureKind::InsecureRedirect, nothing),
         "an https request was redirected to plain http"},
        {with(FailureKind::PieceMismatch, nothing),
         "a piece from the server does not match its length or digest"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.text, row.expected);
        // A line break would split the description wherever it is shown or logged as one line.
        EXPECT_EQ(row.text.find('\n'), std::string::npos);
    }
}

} // namespace
