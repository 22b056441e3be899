// Room on the save folder's disk: the download measures it before it asks
// for a piece, and a disk that fills while files are made ends the same way.
// Small disks are tmpfs mounts where the test may make them (root), and the
// file layer's told free space elsewhere.

#include "download_test_support.h"
#include "file_bytes.h"
#include "manifest_builder.h"
#include "space_check.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const TestFile kFile = {"\\data\\big.bin", {PatternBytes(150000, 41), PatternBytes(100000, 42)}};
constexpr uint64_t kFileSize = 250000;

// A tmpfs of a given size at a folder of its own, unmounted at the end.
class CSmallDisk {
public:
    CSmallDisk(const fs::path& at, const std::string& size) : path(at) {
        fs::create_directories(path);
        mounted = ::geteuid() == 0 &&
                  ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~CSmallDisk() {
        if (mounted) {
            ::umount2(path.c_str(), MNT_DETACH);
        }
    }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool Mounted() const { return mounted; }
    bool Resize(const std::string& size) {
        return ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
    }
    uint64_t Free() const {
        struct statvfs info {};
        return ::statvfs(path.c_str(), &info) == 0
                   ? static_cast<uint64_t>(info.f_bavail) * info.f_frsize
                   : 0;
    }

    const fs::path path;

private:
    bool mounted = false;
};

bool AskedForPieces(const CTestHttpServer& server) {
    for (const RecordedRequest& request : server.Requests()) {
        if (request.path.rfind("/client/", 0) == 0) {
            return true;
        }
    }
    return false;
}

class FreeSpace : public ::testing::Test {
protected:
    void SetUp() override {
        server.ServeFile("/client/data/big.bin", kFile.Content());
        server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), {kFile}));
    }

    JobOptions Options() {
        JobOptions options = TestJobOptions(clock, server.Url("/manifest.txt"));
        options.fileLayer = &layer;
        return options;
    }

    CTestHttpServer server;
    CFakeClock clock;
    CRecordingFileLayer layer;
};

TEST(SpaceCheck, BytesToAllocateCountsOnlyWhatFilesStillGrowBy) {
    std::deque<DownloadEntry> downloads;
    EXPECT_EQ(BytesToAllocate(downloads), 0u);
    downloads.push_back({1000, 0, u"\\a", {}});        // missing: all of it
    downloads.push_back({1000, 400, u"\\b", {}});      // short: the rest
    downloads.push_back({1000, 1000, u"\\c", {}});     // sized: nothing
    downloads.push_back({100, 5000, u"\\d", {}});      // to be cut: nothing
    downloads.push_back({0xFFFFFFFFu, 0, u"\\e", {}}); // sums past 32 bits
    EXPECT_EQ(BytesToAllocate(downloads), 1000u + 600u + 0xFFFFFFFFull);
}

// Too little room: phase 7 with the bytes missing, before any piece is asked
// for or any file made; with room made, Resume downloads everything.
TEST_F(FreeSpace, TooLittleRoomStopsBeforeAnyPieceIsAsked) {
    struct Row {
        const char* what;
        bool smallDisk;      // else the layer tells the free space
        uint64_t localBytes; // of the file already there (its first piece wrong)
        uint64_t toldFree;
    };
    const Row rows[] = {
        {"a 64 KiB disk", true, 0, 0},
        {"told 1000 bytes free, nothing there yet", false, 0, 1000},
        {"told 1000 bytes free, 100000 bytes there", false, 100000, 1000},
        {"told nothing free", false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        server.ClearRequests();
        CTempDir temp;
        CSmallDisk disk(temp.Path() / "disk", "64k");
        if (row.smallDisk && !disk.Mounted()) {
            GTEST_LOG_(INFO) << "skipped: cannot mount a tmpfs here";
            continue;
        }
        const fs::path save = (row.smallDisk ? disk.path : temp.Path()) / "save";
        if (row.localBytes > 0) {
            WriteBytes(ClientPath(save, kFile.name), std::string(row.localBytes, 'x'));
        }
        layer.freeSpace = [&](const std::string&) -> std::optional<uint64_t> {
            if (row.smallDisk) {
                return std::nullopt;
            }
            return row.toldFree;
        };
        CFilesDownload job(Options());
        const ProgressSnapshot end = RunUntilEnd(job, save);
        const JobFailure failure = job.GetFailure();
        EXPECT_EQ(end.phase, JobPhase::PrepareFailed);
        EXPECT_EQ(failure.kind, FailureKind::DiskFull);
        const uint64_t needed = kFileSize - row.localBytes;
        const uint64_t free = row.smallDisk ? disk.Free() : row.toldFree;
        EXPECT_EQ(failure.bytesMissing, needed - free);
        EXPECT_FALSE(AskedForPieces(server));
        EXPECT_EQ(fs::exists(ClientPath(save, kFile.name))
                      ? fs::file_size(ClientPath(save, kFile.name))
                      : 0,
                  row.localBytes);

        if (row.smallDisk) {
            ASSERT_TRUE(disk.Resize("1m"));
        }
        layer.freeSpace = nullptr;
        job.Resume();
        EXPECT_EQ(WaitForPhase(job, {JobPhase::Complete, JobPhase::PrepareFailed}).phase,
                  JobPhase::Complete);
        job.Shutdown();
        EXPECT_EQ(job.GetFailure().kind, FailureKind::None);
        EXPECT_EQ(ReadBytes(ClientPath(save, kFile.name)), kFile.Content());
    }
}

// Another program fills the disk as the file is made: the write phase's
// failure with the disk named; Resume while it stays full is stopped by the
// measure with the bytes missing; once the other file is gone it completes.
TEST_F(FreeSpace, DiskThatFillsWhileTheFileIsMade) {
    CTempDir temp;
    CSmallDisk disk(temp.Path() / "disk", "512k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const fs::path filler = disk.path / "other.bin";
    layer.onPrepare = [&] {
        if (!fs::exists(filler)) {
            WriteBytes(filler, std::string(400 * 1024, 'f'));
        }
    };
    CFilesDownload job(Options());
    const ProgressSnapshot end = RunUntilEnd(job, disk.path / "save");
    EXPECT_EQ(end.phase, JobPhase::WriteFailed);
    JobFailure failure = job.GetFailure();
    EXPECT_EQ(failure.kind, FailureKind::DiskFull);
    EXPECT_EQ(failure.systemError, ENOSPC);
    EXPECT_EQ(failure.bytesMissing, 0u);
    EXPECT_FALSE(AskedForPieces(server));

    job.Resume();
    EXPECT_EQ(WaitForPhase(job, {JobPhase::PrepareFailed, JobPhase::Complete}).phase,
              JobPhase::PrepareFailed);
    failure = job.GetFailure();
    EXPECT_EQ(failure.kind, FailureKind::DiskFull);
    EXPECT_GT(failure.bytesMissing, 0u);
    EXPECT_LE(failure.bytesMissing, kFileSize);

    fs::remove(filler);
    layer.onPrepare = nullptr;
    job.Resume();
    EXPECT_EQ(
        WaitForPhase(job, {JobPhase::Complete, JobPhase::PrepareFailed, JobPhase::WriteFailed})
            .phase,
        JobPhase::Complete);
    job.Shutdown();
    EXPECT_EQ(ReadBytes(ClientPath(disk.path / "save", kFile.name)), kFile.Content());
}

} // namespace
