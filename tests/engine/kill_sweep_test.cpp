// run_job killed at 40 seeded moments of the check and the download of a
// small client, restarted after each kill and then until Complete.

#include "job_options.h"
#include "kill_sweep.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

namespace {

TEST(KillSweep, KillsLoseOnlyThePiecesInHandAndNeverLeaveABadByte) {
    CTempDir folder;
    KillSweepOptions options;
    options.runJob = KORVATH_RUN_JOB;
    options.folder = folder.Path();
    options.pieceBytes = 16 * 1024;
    options.kills = 40;
    options.seed = 11;
    options.piecesInHand = PiecesInHand();
    const KillSweepFigures figures = CKillSweep(options).Run();

    for (const std::string& problem : figures.problems) {
        ADD_FAILURE() << problem;
    }
    EXPECT_TRUE(figures.complete);
    EXPECT_EQ(figures.corruptFiles, 0);
    EXPECT_EQ(figures.foreignBytes, 0u);
    // A kill that lands inside the write() of a piece leaves the part the
    // kernel had copied (it stops between pages when the signal comes): a
    // verified prefix, which the next check fetches again. That is rare, a
    // few microseconds per piece; more points to a piece written in parts.
    EXPECT_LE(figures.tornPieces, 1) << ::testing::PrintToString(figures.torn);
    EXPECT_EQ(figures.intactFetched, 0) << "a restart fetched pieces that were intact on disk";
    EXPECT_EQ(figures.failedRuns, 0);
    // Every kill landed (one that missed is aimed again), in both phases.
    EXPECT_EQ(figures.killed, options.kills);
    EXPECT_GT(figures.killedInCheck, 0);
    EXPECT_GT(figures.killedInDownload, 0);
    EXPECT_LE(figures.MaxRefetchedPieces(), options.piecesInHand);
    // A request covers adjacent pieces, so a kill also loses what its
    // connection had on its way: at most a range, at most the memory budget.
    EXPECT_LE(figures.MaxRefetchedBytes(), kDefaultMemoryBudget);

    std::printf("kill sweep: %d kills (check %d, download %d), %zu restarts, corrupt files %d, "
                "torn pieces %d, foreign bytes %" PRIu64 ", fetched again per restart max %" PRIu64
                " median %" PRIu64 " bytes, %.1f s\n",
                figures.killed, figures.killedInCheck, figures.killedInDownload,
                figures.refetchedBytes.size(), figures.corruptFiles, figures.tornPieces,
                figures.foreignBytes, figures.MaxRefetchedBytes(), figures.MedianRefetchedBytes(),
                figures.seconds);
}

} // namespace
