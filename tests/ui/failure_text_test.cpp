// What the window's second line says of a real job's failure: scripted
// server faults and disk faults, each run through a job and its tick's view.

#include "download_test_support.h"
#include "manifest_builder.h"
#include "progress_text.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace {

// Two parts, 150000 and 100000 bytes: the 250000 that the free space row counts with.
const TestFile kFile = {"\\data\\a.bin", {PatternBytes(150000, 5), PatternBytes(100000, 6)}};

// One fault and the two texts it must lead to. Either hook stays null where the row has no use for
// it, and phase also decides how the test waits for the failure.
struct FaultRow {
    const char* fault;
    // The manifest's answer; null: the client's manifest, served as it is.
    std::function<void(const std::string& base, httplib::Response& response)> answer;
    // Arms the job's file layer.
    std::function<void(CRecordingFileLayer& layer)> arm;
    bool refusedPort; // the manifest URL points at a port nobody listens on
    uint32_t phase;   // LoadingList: the attempts keep failing
    const char* status;
    const char* cause;
};

// Registers one manifest URL per row, then runs one job per row with its own folder, file layer
// and clock. Each job is brought to its failing phase, and the view taken there is compared with
// the row's texts.
TEST(FailureText, ServerAndDiskFaultsOfARealJob) {
    const std::vector<FaultRow> rows = {
        {"nobody listens", nullptr, nullptr, true, JobPhase::LoadingList, "正在加载列表……",
         "无法连接到服务器。"},
        {"500 whose body breaks off",
         [](const std::string&, httplib::Response& response) { AnswerBrokenOff(response, 500); },
         nullptr, false, JobPhase::LoadingList, "正在加载列表……", "服务器返回错误（状态 500）。"},
        {"error page with 404",
         [](const std::string&, httplib::Response& response) {
             // Unlike the refused connection and the 500 above, a 404 is expected to end the
             // loading: ListFailed instead of further attempts.
             AnswerRaw(response, 404, "<html>404 Not Found</html>");
         },
         nullptr, false, JobPhase::ListFailed, "加载列表失败。", "服务器返回错误（状态 404）。"},
        {"digest does not match",
         [](const std::string& base, httplib::Response& response) {
             // The lowest bit of the second line's first character is flipped after the manifest
             // is complete, so the text no longer fits the digest made for it.
             std::string text = BuildManifest(base, {kFile});
             text[text.find("\r\n") + 2] ^= 1;
             response.set_content(text, "text/plain");
         },
         nullptr, false, JobPhase::ListFailed, "加载列表失败。", "下载列表已损坏。"},
        {"a name that leaves the folder",
         [](const std::string& base, httplib::Response& response) {
             response.set_content(
                 SignManifest(base, ",1\r\n\\..\\x.bin,1,3," + std::string(32, 'D') + "\r\n"),
                 "text/plain");
         },
         nullptr, false, JobPhase::ListFailed, "加载列表失败。", "下载列表已损坏。"},
        {"check cannot open a file: no permission", nullptr,
         [](CRecordingFileLayer& layer) {
             // A hook that returns true makes the operation fail, and errno is set as the real
             // call would leave it. Here just opens for reading fail.
             layer.failOpen = [](const std::string& mode) {
                 errno = EACCES;
                 return mode == "rb";
             };
         },
         false, JobPhase::CheckFailed, "检查文件失败。", "保存目录无法写入。"},
        {"1000 bytes free for 250000", nullptr,
         [](CRecordingFileLayer& layer) {
             // 250000 bytes are needed and 1000 are free, so 249000 are missing; divided by 1024
             // that is 243.16, shown as 243.2 KB.
             layer.freeSpace = [](const std::string&) { return std::optional<uint64_t>(1000); };
         },
         false, JobPhase::PrepareFailed, "准备文件失败。", "磁盘空间不足，还需 243.2 KB。"},
        {"allocation finds the disk full", nullptr,
         [](CRecordingFileLayer& layer) {
             // Free space is not faked here, so the shortage first shows when the file is
             // allocated. The expected text then names no missing amount.
             layer.failAllocate = [] {
                 errno = ENOSPC;
                 return std::optional(AllocateResult::Failed);
             };
         },
         false, JobPhase::WriteFailed, "写入文件失败。", "磁盘空间不足。"},
        {"piece write refused: read-only file system", nullptr,
         [](CRecordingFileLayer& layer) {
             // Appending writes still go through; the fault hits just the writes that do not
             // append.
             layer.failWrite = [](bool appending, size_t) {
                 errno = EROFS;
                 return !appending;
             };
         },
         false, JobPhase::WriteFailed, "写入文件失败。", "保存目录无法写入。"},
        {"piece write fails with an I/O error", nullptr,
         [](CRecordingFileLayer& layer) {
             layer.failWrite = [](bool appending, size_t) {
                 // This row differs from the one before it in errno alone, yet expects another
                 // cause: the text has to follow the error code.
                 errno = EIO;
                 return !appending;
             };
         },
         false, JobPhase::WriteFailed, "写入文件失败。", "读写文件出错。"},
    };

    // Declared after rows, and so destroyed first: the handlers hold references to the rows until
    // the server has stopped.
    CTestHttpServer server;
    CRefusedPort refused;
    const std::string content = kFile.Content();
    server.ServeFile("/client/data/a.bin", content);
    // The handlers are all registered before the first job starts, because routes must not be
    // added while the server answers requests.
    for (size_t i = 0; i < rows.size(); ++i) {
        const FaultRow& row = rows[i];
        server.Server().Get("/list" + std::to_string(i) + ".txt", [&row, &server](
                                                                      const httplib::Request&,
                                                                      httplib::Response& response) {
            if (row.answer) {
                row.answer(server.Url("/client"), response);
            } else {
                response.set_content(BuildManifest(server.Url("/client"), {kFile}), "text/plain");
            }
        });
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const FaultRow& row = rows[i];
        SCOPED_TRACE(row.fault);
        CTempDir save;
        // The check needs an existing file to open, or the failing open would not be reached.
        if (row.phase == JobPhase::CheckFailed) {
            WriteBytes(ClientPath(save.Path(), kFile.name), content);
        }
        // The job gets plain pointers to this layer, so it is declared before the job and outlives
        // it.
        CRecordingFileLayer layer;
        if (row.arm) {
            row.arm(layer);
        }
        CFakeClock clock{5000};
        JobOptions options = TestJobOptions(
            clock, row.refusedPort ? refused.Url("/m.txt")
                                   : server.Url("/list" + std::to_string(i) + ".txt"));
        options.fileLayer = &layer;
        CFilesDownload job(std::move(options));
        job.Start(Utf8ToUtf16(save.String()), nullptr);
        job.Resume();
        // Takes a fresh view at each call. The failure is read once, so that its cause and its
        // start time belong together; the last argument is how long it has lasted.
        const auto view = [&] {
            const JobFailure failure = job.GetFailure();
            return DescribeProgress(job.GetProgress(), failure,
                                    clock.TickCount() - failure.failingSince);
        };
        if (row.phase == JobPhase::LoadingList) {
            // Quiet while the attempts have failed for less than the limit,
            // then the cause, for as long as they keep failing.
            ASSERT_TRUE(WaitFor([&] { return job.GetFailure().kind != FailureKind::None; }));
            const JobFailure first = job.GetFailure();
            // Skipped when the limit has already passed by the time the failure is noticed, since
            // the cause may then be shown.
            if (clock.TickCount() - first.failingSince < kFailingTellMs) {
                EXPECT_EQ(Utf16ToUtf8(view().percent), "");
            }
            // Waits 3000 ms beyond the limit. The start time is read again at each poll, so the
            // time counted belongs to the failure that is current.
            ASSERT_TRUE(WaitFor([&] {
                return clock.TickCount() - job.GetFailure().failingSince >= kFailingTellMs + 3000;
            }));
        } else {
            // Complete is in the list so that a job that succeeds against expectation ends the
            // wait and fails the comparison, instead of running into a timeout.
            EXPECT_EQ(WaitForPhase(job, {row.phase, JobPhase::Complete}).phase, row.phase);
        }
        // Taken before Shutdown, while the job is still in the state that a user would see.
        const ProgressView shown = view();
        job.Shutdown();
        // Shutting down must not replace the phase that the job failed in.
        EXPECT_EQ(job.GetProgress().phase, row.phase);
        EXPECT_EQ(Utf16ToUtf8(shown.status), row.status);
        // The cause travels in the percent field, the same one that had to be empty while the
        // failure was young.
        EXPECT_EQ(Utf16ToUtf8(shown.percent), row.cause);
    }
}

} // namespace
