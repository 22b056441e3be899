// run_job against a server that answers one piece wrongly in every way of
// the table, all rows side by side: nothing of a bad reply reaches the disk,
// the piece is asked for again, and the pause at run_job's time limit ends
// even a transfer that has stalled. The slow replies give up after a minute
// of the job's clock.

#include "client_server.h"
#include "download_test_support.h"
#include "faulty_server_table.h"
#include "temp_dir.h"
#include "text.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(FaultyServer, NoBadReplyReachesTheDiskAndThePauseEndsEveryTransfer) {
    CTempDir folder;
    FaultyServerOptions options;
    options.runJob = KORVATH_RUN_JOB;
    options.folder = folder.Path();
    options.pieceBytes = 64 * 1024;
    // Long enough for the worker's first idle second after Start (it may look
    // at the flag before Resume sets it) and two attempts 500 ms apart; the
    // slow modes are still in their first attempt when the pause comes.
    options.limitSeconds = 2.5;

    const std::vector<ReplyFault> faults = HonestThenEveryFault();
    const std::vector<FaultyServerRow> rows = CFaultyServerTable(options).Run(faults);
    ASSERT_EQ(rows.size(), faults.size());

    const FaultyServerRow& honest = rows[0];
    EXPECT_EQ(honest.exitCode, 0) << honest.lastLine;
    EXPECT_EQ(honest.badBytesOnDisk, 0u);
    EXPECT_TRUE(honest.faultyPieceWritten && honest.firstPieceWritten);
    EXPECT_EQ(honest.attempts, 1);

    for (size_t i = 1; i < rows.size(); ++i) {
        const FaultyServerRow& row = rows[i];
        const ReplyFaultRow& mode = ReplyFaultRows()[i - 1];
        SCOPED_TRACE(mode.name);
        ASSERT_TRUE(row.ended) << "run_job did not end after its pause";
        // The time limit ended the run: the job never completed.
        EXPECT_EQ(row.exitCode, 2) << row.lastLine;
        EXPECT_EQ(row.badBytesOnDisk, 0u);
        EXPECT_FALSE(row.faultyPieceWritten);
        EXPECT_EQ(row.fileSize, row.targetSize);
        EXPECT_TRUE(row.firstPieceWritten) << "the download never began";
        if (mode.endsOnItsOwn) {
            EXPECT_GE(row.attempts, 2) << "the bad reply was not given up and asked for again"
                                       << ::testing::PrintToString(row.attemptsAt) << row.lastLine;
        } else {
            EXPECT_EQ(row.attempts, 1);
        }
        std::printf("| %s | %d attempts | %" PRIu64 " bytes in one | bad bytes on disk %" PRIu64
                    " | pause to exit %.2f s | peak RSS %.1f MiB |\n",
                    mode.name, row.attempts, row.maxBytesPerAttempt, row.badBytesOnDisk,
                    row.pauseToExit, static_cast<double>(row.peakRssKiB) / 1024.0);
    }
}

// A job whose clock moves only when told, against a server that answers the
// middle one of three pieces with a slow fault. Once the first attempt at it
// is under way, the clock is moved on by steps (real time passes between
// them, so a trickle goes on meanwhile); true when the piece is then asked
// for again. Nothing of it may reach the disk either way.
bool AskedAgainAfterAMinute(ReplyFault fault) {
    constexpr uint32_t kPiece = 64 * 1024;
    CTempDir folder;
    TestFile file{"\\Data\\slow.pak", {}};
    for (uint32_t i = 0; i < 3; ++i) {
        file.pieces.push_back(PatternBytes(kPiece, 600 + i));
    }
    CClientServer server({file});
    server.SetFault(0, kPiece, fault);
    auto attempts = [&] {
        int count = 0;
        for (const ServedRange& range : server.Served()) {
            count += range.first == kPiece ? 1 : 0;
        }
        return count;
    };

    CFakeClock clock;
    JobOptions options = TestJobOptions(clock, server.ManifestUrl());
    options.longestRange = 1; // the server answers the request for that piece alone wrongly
    CFilesDownload job(options);
    job.Start(Utf8ToUtf16((folder.Path() / "save").string()), nullptr);
    job.Resume();
    EXPECT_TRUE(WaitFor([&] { return attempts() == 1; }));
    for (int step = 0; step < 14 && attempts() == 1; ++step) {
        clock.Advance(5000);
        std::this_thread::sleep_for(100ms);
    }
    // The transfer looks at the clock about once a second.
    const bool again = WaitFor([&] { return attempts() >= 2; }, 5s);
    job.Pause();
    job.Shutdown();

    const std::string disk = ReadBytes(ClientPath(folder.Path() / "save", file.name));
    EXPECT_EQ(disk.substr(kPiece, kPiece), std::string(kPiece, '\0'));
    return again;
}

TEST(FaultyServer, HeadersThenSilenceFailAfterAMinuteWithoutAByte) {
    EXPECT_TRUE(AskedAgainAfterAMinute(ReplyFault::HeadersThenSilence));
}

// At 2 bytes per second a byte arrives every half second, but an attempt under
// about 1 KiB/s for 60 s fails all the same.
TEST(FaultyServer, TwoBytesPerSecondFailAfterAMinuteUnderOneKiBPerSecond) {
    EXPECT_TRUE(AskedAgainAfterAMinute(ReplyFault::TwoBytesPerSecond));
}

} // namespace
