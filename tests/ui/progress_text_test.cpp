/*
 * Checks the texts a download shows its user: sizes, durations, failure causes, and the status and
 * percent lines that DescribeProgress builds from a ProgressSnapshot. The tests run tables of
 * inputs and compare the UTF-16 results as UTF-8. CStallWatch works ahead of DescribeProgress: it
 * takes a snapshot and a clock value, keeps state between calls and returns the snapshot with the
 * rate to show. The locale tests switch the process-wide C locale and put "C" back before
 * comparing, because the other tables expect a decimal point.
 */
#include "progress_text.h"
#include "stall_watch.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

struct SizeRow {
    uint64_t bytes;
    const char* text;
};

TEST(FormatSize, KnownValues) {
    // A unit gives way to the next only above 1024 of it: 1024 stays "1024 B" and 1025 becomes "1
    // KB". That value, 1.00098, prints without decimals, while 1536 / 1024 = 1.5 gets two, "1.50
    // KB".
    const SizeRow rows[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1024 B"},
        {1025, "1 KB"},
        {1536, "1.50 KB"},
        {1048576, "1024 KB"},
        {1048577, "1 MB"},
        {2097152, "2 MB"},
        // 5.999 MiB: not a whole number of hundredths, printed rounded up.
        {6290358, "6.00 MB"},
        {3221225472ull, "3 GB"},
        {1610612736ull, "1.50 GB"},
        {UINT64_MAX, "16 EB"},
    };
    for (const SizeRow& row : rows) {
        EXPECT_EQ(Utf16ToUtf8(FormatSize(row.bytes)), row.text) << row.bytes;
    }
}

struct DurationRow {
    uint64_t seconds;
    const char* text;
};

TEST(FormatDuration, KnownValues) {
    // A month counts as 30 days and a year as 360, twelve such months. Units that come to zero are
    // left out, so 3600 gives only the hour and 0 gives an empty text.
    const DurationRow rows[] = {
        {0, ""},
        {59, "59秒"},
        {60, "1分"},
        {3661, "1小时1分1秒"},
        {3600, "1小时"},
        {86400, "1天"},
        {30ull * 86400, "1月"},
        {360ull * 86400, "1年"},
        {360ull * 86400 + 30ull * 86400 + 86400 + 3600 + 60 + 1, "1年1月1天1小时1分1秒"},
        {768, "12分48秒"},
    };
    for (const DurationRow& row : rows) {
        EXPECT_EQ(Utf16ToUtf8(FormatDuration(row.seconds)), row.text) << row.seconds;
    }
}

struct PhaseRow {
    ProgressSnapshot snapshot;
    const char* status;
    const char* percent;
    int bar; // -1: not set
    ProgressView::End end;
};

TEST(DescribeProgress, EveryPhase) {
    const uint64_t gib = 1ull << 30;
    // A snapshot lists phase, bytes done, bytes in total and bytes per second. In the 1.50 GB row
    // 1536 MiB remain at 2 MiB a second: 768 s, or 12分48秒. A total of 0 must give 0.00 without
    // dividing by it, and the unknown phase 77 gives empty texts and no end.
    const PhaseRow rows[] = {
        {{JobPhase::Idle, 0, 0, 0}, "", "", -1, ProgressView::End::None},
        {{JobPhase::LoadingList, 0, 0, 500}, "正在加载列表……", "", -1, ProgressView::End::None},
        {{JobPhase::Checking, 1536, 3072, 0},
         "正在检查文件……1.50 KB/3 KB",
         "50.00%",
         -1,
         ProgressView::End::None},
        {{JobPhase::Downloading, gib + gib / 2, 3 * gib, 2u << 20},
         "正在下载文件……1.50 GB/3 GB, 2 MB/秒",
         "50.00 %，剩余时间：12分48秒",
         50,
         ProgressView::End::None},
        // No rate measured yet: the remaining time is unknown.
        {{JobPhase::Downloading, 1, 3, 0},
         "正在下载文件……1 B/3 B, 0 B/秒",
         "33.33 %，剩余时间：……",
         33,
         ProgressView::End::None},
        // Everything received: nothing remains, the line ends with the colon.
        {{JobPhase::Downloading, 3, 3, 10},
         "正在下载文件……3 B/3 B, 10 B/秒",
         "100.00 %，剩余时间：",
         100,
         ProgressView::End::None},
        // An over-long answer in flight neither wraps the time nor overfills the bar.
        {{JobPhase::Downloading, 5, 3, 10},
         "正在下载文件……5 B/3 B, 10 B/秒",
         "100.00 %，剩余时间：",
         100,
         ProgressView::End::None},
        {{JobPhase::Downloading, 0, 0, 10},
         "正在下载文件……0 B/0 B, 10 B/秒",
         "0.00 %，剩余时间：",
         0,
         ProgressView::End::None},
        // Complete fills the bar, however far the last download tick got.
        {{JobPhase::Complete, 3, 3, 0}, "下载完成。", "", 100, ProgressView::End::Complete},
        {{JobPhase::ListFailed, 0, 0, 0}, "加载列表失败。", "", -1, ProgressView::End::Failure},
        {{JobPhase::CheckFailed, 0, 0, 0}, "检查文件失败。", "", -1, ProgressView::End::Failure},
        {{JobPhase::PrepareFailed, 0, 0, 0}, "准备文件失败。", "", -1, ProgressView::End::Failure},
        {{JobPhase::WriteFailed, 0, 0, 0}, "写入文件失败。", "", -1, ProgressView::End::Failure},
        {{JobPhase::ThreadFailed, 0, 0, 0}, "创建线程失败。", "", -1, ProgressView::End::Failure},
        {{77, 1, 2, 3}, "", "", -1, ProgressView::End::None},
    };
    for (const PhaseRow& row : rows) {
        const ProgressView view = DescribeProgress(row.snapshot);
        SCOPED_TRACE(row.status);
        EXPECT_EQ(Utf16ToUtf8(view.status), row.status);
        EXPECT_EQ(Utf16ToUtf8(view.percent), row.percent);
        // A missing bar value differs from 0: the 0 B/0 B download does set the bar, to 0.
        EXPECT_EQ(view.barPercent.value_or(-1), row.bar);
        EXPECT_EQ(view.end, row.end);
    }
}

TEST(FormatMissingSize, RoundsUpToATenth) {
    // Unlike in FormatSize, 1024 already becomes "1 KB". Rounding up keeps the shown amount from
    // falling below the missing one: 249000 / 1024 = 243.16 gives 243.2. A zero tenth is dropped,
    // as in "3 MB".
    const SizeRow rows[] = {
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1025, "1.1 KB"},
        {1536, "1.5 KB"},
        {249000, "243.2 KB"},
        {3u << 20, "3 MB"},
        // 12.5 GiB and one byte more: the next tenth.
        {(25ull << 30) / 2, "12.5 GB"},
        {(25ull << 30) / 2 + 1, "12.6 GB"},
        {UINT64_MAX, "16 EB"},
    };
    for (const SizeRow& row : rows) {
        EXPECT_EQ(Utf16ToUtf8(FormatMissingSize(row.bytes)), row.text) << row.bytes;
    }
}

JobFailure FailureWith(FailureKind kind, const std::function<void(JobFailure&)>& fill = {}) {
    JobFailure failure = FailureOf(kind);
    // Without a fill argument the std::function is empty, and calling it would throw. It runs
    // after FailureOf, so its values replace any set there.
    if (fill) {
        fill(failure);
    }
    return failure;
}

TEST(FailureText, EachCause) {
    // The kind alone does not settle the text. NameRefused blames the list when damage is filled
    // in, but a link in the save folder when systemError is ELOOP; DiskFull names an amount only
    // in the row that gives bytesMissing.
    const std::pair<JobFailure, const char*> rows[] = {
        {FailureWith(FailureKind::None), ""},
        {FailureWith(FailureKind::NoConnection, [](JobFailure& f) { f.curlCode = 7; }),
         "无法连接到服务器。"},
        {FailureWith(FailureKind::HttpStatus, [](JobFailure& f) { f.httpStatus = 503; }),
         "服务器返回错误（状态 503）。"},
        {FailureWith(FailureKind::InsecureRedirect), "服务器把安全连接转向了不安全的地址。"},
        {FailureWith(FailureKind::ListDamaged,
                     [](JobFailure& f) {
                         f.damage = {2, ListFault::DigestMismatch};
                     }),
         "下载列表已损坏。"},
        {FailureWith(FailureKind::NameRefused,
                     [](JobFailure& f) {
                         f.damage = {3, ListFault::UnsafeName};
                     }),
         "下载列表已损坏。"},
        {FailureWith(FailureKind::NameRefused, [](JobFailure& f) { f.systemError = ELOOP; }),
         "保存目录中有不能使用的链接。"},
        {FailureWith(FailureKind::SignatureMissing, [](JobFailure& f) { f.httpStatus = 404; }),
         "找不到下载列表的签名。"},
        {FailureWith(FailureKind::SignatureWrong), "下载列表的签名不符。"},
        {FailureWith(FailureKind::DiskFull,
                     [](JobFailure& f) { f.bytesMissing = (25ull << 30) / 2; }),
         "磁盘空间不足，还需 12.5 GB。"},
        {FailureWith(FailureKind::DiskFull, [](JobFailure& f) { f.systemError = ENOSPC; }),
         "磁盘空间不足。"},
        {FailureWith(FailureKind::FolderNotWritable, [](JobFailure& f) { f.systemError = EACCES; }),
         "保存目录无法写入。"},
        {FailureWith(FailureKind::FileError, [](JobFailure& f) { f.systemError = EIO; }),
         "读写文件出错。"},
        {FailureWith(FailureKind::NoMemory), "内存不足。"},
    };
    for (const auto& [failure, text] : rows) {
        EXPECT_EQ(Utf16ToUtf8(FailureText(failure)), text) << DescribeFailure(failure);
    }
}

// Where the second line names the cause: every failure phase with a cause,
// and phase 1 once its attempts have failed for ten seconds; no other phase,
// and never without a cause.
TEST(DescribeProgress, CauseOnTheSecondLine) {
    const JobFailure refused = FailureWith(FailureKind::NoConnection);
    const JobFailure full =
        FailureWith(FailureKind::DiskFull, [](JobFailure& f) { f.bytesMissing = 1536; });
    struct Row {
        uint32_t phase;
        JobFailure failure;
        uint32_t failingForMs;
        const char* status;
        const char* percent;
    };
    // For LoadingList 9999 ms is too short and 10000 is enough, while the failure phases name
    // their cause at 0 ms. Checking keeps its percent text though a failure is passed in. The
    // missing 1536 bytes read "1.5 KB", in FormatMissingSize's form, not FormatSize's "1.50 KB".
    const Row rows[] = {
        {JobPhase::LoadingList, refused, 9999, "正在加载列表……", ""},
        {JobPhase::LoadingList, refused, 10000, "正在加载列表……", "无法连接到服务器。"},
        {JobPhase::LoadingList, refused, 600000, "正在加载列表……", "无法连接到服务器。"},
        {JobPhase::LoadingList, JobFailure{}, 600000, "正在加载列表……", ""},
        {JobPhase::ListFailed, FailureWith(FailureKind::SignatureWrong), 0, "加载列表失败。",
         "下载列表的签名不符。"},
        {JobPhase::CheckFailed, FailureWith(FailureKind::FolderNotWritable), 0, "检查文件失败。",
         "保存目录无法写入。"},
        {JobPhase::PrepareFailed, full, 0, "准备文件失败。", "磁盘空间不足，还需 1.5 KB。"},
        {JobPhase::WriteFailed, full, 0, "写入文件失败。", "磁盘空间不足，还需 1.5 KB。"},
        {JobPhase::WriteFailed, JobFailure{}, 0, "写入文件失败。", ""},
        {JobPhase::ThreadFailed, JobFailure{}, 0, "创建线程失败。", ""},
        {JobPhase::Checking, full, 60000, "正在检查文件……0 B/0 B", "0.00%"},
        {JobPhase::Complete, full, 60000, "下载完成。", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "phase " << row.phase << ", " << row.failingForMs << " ms");
        const ProgressView view =
            DescribeProgress({row.phase, 0, 0, 0}, row.failure, row.failingForMs);
        EXPECT_EQ(Utf16ToUtf8(view.status), row.status);
        EXPECT_EQ(Utf16ToUtf8(view.percent), row.percent);
    }
}

// A download that receives nothing for five seconds shows no rate, so its
// remaining time becomes unknown; any byte brings the job's rate back.
TEST(StallWatch, RateFallsToZeroAfterFiveSecondsWithoutAByte) {
    struct Row {
        uint64_t nowMs;
        uint32_t phase;
        uint64_t done;
        uint32_t rate;  // the job's
        uint32_t shown; // after the watch
    };
    // The count is first seen at 1000, so 5999 is 4999 ms later and keeps the rate, and 6000
    // completes the five seconds. The fall from 101 to 60 counts as a change just as a rise does.
    // The download at 30000 is timed from its own start although the count is still 60, so it
    // stalls at 35000.
    const Row rows[] = {
        {1000, JobPhase::Downloading, 100, 2000, 2000},
        {5999, JobPhase::Downloading, 100, 2000, 2000},
        {6000, JobPhase::Downloading, 100, 2000, 0},
        {9000, JobPhase::Downloading, 100, 2000, 0},
        {9250, JobPhase::Downloading, 101, 2000, 2000}, // one byte arrived
        {14249, JobPhase::Downloading, 101, 2000, 2000},
        {14250, JobPhase::Downloading, 101, 2000, 0},
        {14500, JobPhase::Downloading, 60, 2000, 2000}, // a failed piece's bytes dropped
        // Another phase ends the watch; the next download starts it afresh.
        {20000, JobPhase::Checking, 60, 2000, 2000},
        {30000, JobPhase::Downloading, 60, 700, 700},
        {34999, JobPhase::Downloading, 60, 700, 700},
        {35000, JobPhase::Downloading, 60, 700, 0},
    };
    // One watch sees all the rows, so each result depends on the rows before it, and they must
    // stay in time order.
    CStallWatch watch;
    for (const Row& row : rows) {
        const ProgressSnapshot shown =
            watch.Apply({row.phase, row.done, 1000, row.rate}, row.nowMs);
        EXPECT_EQ(shown.bytesPerSecond, row.shown) << row.nowMs << " ms";
        EXPECT_EQ(shown.doneBytes, row.done);
        EXPECT_EQ(shown.phase, row.phase);
    }
    // Ten seconds after the restart at 30000 the count is still 60, so the rate is 0 and the 940
    // bytes left get an unknown time, not the 1 s that 940 / 700 would give.
    const ProgressView stalled =
        DescribeProgress(watch.Apply({JobPhase::Downloading, 60, 1000, 700}, 40000));
    EXPECT_EQ(Utf16ToUtf8(stalled.status), "正在下载文件……60 B/1000 B, 0 B/秒");
    EXPECT_EQ(Utf16ToUtf8(stalled.percent), "6.00 %，剩余时间：……");
}

#ifdef _WIN32
// The C runtime's own German locale.
TEST(FormatSize, UsesTheUsersDecimalSeparator) {
    ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr);
    const std::string size = Utf16ToUtf8(FormatSize(1536));
    const std::string percent =
        Utf16ToUtf8(DescribeProgress({JobPhase::Checking, 1, 3, 0}).percent);
    // Both texts are made first and the locale is put back before they are compared, since later
    // tests in this process expect a decimal point.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(size, "1,50 KB");
    EXPECT_EQ(percent, "33,33%");
}
#else
// Builds a German locale in a private folder, so the test does not depend on
// the machine's generated locales.
TEST(FormatSize, UsesTheUsersDecimalSeparator) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvath-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // A machine that can't build the locale skips the test instead of failing it. The folder is
    // removed first, because GTEST_SKIP returns from the test.
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "localedef cannot build de_DE (package locales missing)";
    }
    // glibc's setlocale looks for locales under LOCPATH, so the variable must be set before the
    // call, and the name asked for must be that of the folder built above.
    setenv("LOCPATH", folder.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    const std::string size = Utf16ToUtf8(FormatSize(1536));
    const std::string percent =
        Utf16ToUtf8(DescribeProgress({JobPhase::Checking, 1, 3, 0}).percent);
    // Undone before the comparisons: the locale first, then the variable, and the files last, when
    // the locale built from them is no longer the current one.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(size, "1,50 KB");
    EXPECT_EQ(percent, "33,33%");
}
#endif

} // namespace
