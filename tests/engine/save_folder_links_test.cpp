// Symbolic links in the save folder, through whole jobs against a server: a
// link that another user planted leads nowhere (the job stops in the phase of
// a file that cannot be opened, and every canary outside keeps its bytes,
// size and mode); the player's own folder link is followed.

#include "download_test_support.h"
#include "manifest_builder.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What lies outside the save folder: every entry (links not followed) with
// its bytes and mode.
std::map<std::string, std::string> Outside(const fs::path& outside) {
    // Folders get entries as well as files, so a folder made outside shows up as a new key even
    // when nothing was written into it.
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(outside)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // The mode holds the file type as well as the permission bits, so a file swapped for a
        // link differs too. For readonly.bin, a regular file with mode 0444, the text starts with
        // "33060 6000" (32768 + 292, then the size).
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size);
        if (S_ISREG(info.st_mode)) {
            state += " " + ReadBytes(entry.path());
        }
        entries[fs::relative(entry.path(), outside).string()] = state;
    }
    return entries;
}

// One case of the table. The link and localState texts only label the output; plant and local do
// the work, and phase and landsAt are what the job is judged by.
struct PathRow {
    const char* link;
    bool atPrepare; // planted when the download takes the file up, after the check
    const char* localState;
    std::string name; // manifest name of the one file
    // The local file before the job, from the client's content (nullptr: none).
    std::function<std::string(const std::string& content)> local;
    // Plants the link (the local file, if any, is gone by then).
    std::function<bool(const fs::path& save, const fs::path& outside)> plant;
    // Must agree with the last argument plant gives to MakeLink, since the row is left out on the
    // strength of this flag when the test does not run as root.
    bool planted; // owned by another user
    uint32_t phase;
    // Where the file lands outside when the link is followed, else empty.
    std::string landsAt;
};

// Each row builds its own save folder, outside folder and server, runs one job to its end, and
// compares the outside folder before and after. The link is in place either before the job starts
// or from the moment the file layer's prepare hook first fires.
TEST(SaveFolderLinks, PlantedLinksLeadNowhereAndThePlayersOwnAreFollowed) {
    // Three pieces, 9500 bytes in all. The name stays empty here because each row puts its own
    // into a copy.
    const TestFile file = {
        "", {PatternBytes(4000, 91), PatternBytes(3000, 92), PatternBytes(2500, 93)}};
    const std::string content = file.Content();
    // The returned closure holds the pointer by value, because it lives on in the table after this
    // call. A job that followed such a link at Binaries would put x64/Game.exe under outside/dir,
    // where the snapshot finds it.
    auto toDir = [](const char* at) {
        return [at](const fs::path& save, const fs::path& outside) {
            return MakeLink(save / at, (outside / "dir").string(), true);
        };
    };
    auto toFile = [](const char* at, const char* target) {
        return [at, target](const fs::path& save, const fs::path& outside) {
            return MakeLink(save / at, (outside / target).string(), true);
        };
    };
    // Byte 5000 lies in the second piece (4000 to 6999), so the size stays 9500 and just that
    // piece is wrong. Flipping one bit changes the byte whatever its value was.
    auto damaged = [](const std::string& bytes) {
        std::string copy = bytes;
        copy[5000] = static_cast<char>(copy[5000] ^ 1);
        return copy;
    };
    auto longer = [](const std::string& bytes) { return bytes + "tail"; };
    // The same kind of link ends in a different phase depending on when it appears: CheckFailed
    // when it is there from the start, and WriteFailed or PrepareFailed when it comes after the
    // check.
    const std::vector<PathRow> rows = {
        {"folder link to a folder outside", false, "the link on its way",
         "\\Binaries\\x64\\Game.exe", nullptr, toDir("Binaries"), true, JobPhase::CheckFailed, ""},
        {"file link to a file outside", false, "the link in its place", "\\Game.exe", nullptr,
         toFile("Game.exe", "canary.bin"), true, JobPhase::CheckFailed, ""},
        {"dangling link to a missing file outside", false, "the link in its place", "\\new.bin",
         nullptr, toFile("new.bin", "new.bin"), true, JobPhase::CheckFailed, ""},
        {"file link to a read-only file outside", false, "the link in its place", "\\Config.ini",
         nullptr, toFile("Config.ini", "readonly.bin"), true, JobPhase::CheckFailed, ""},
        {"folder link to a folder outside", true, "missing", "\\Binaries\\x64\\Game.exe", nullptr,
         toDir("Binaries"), true, JobPhase::WriteFailed, ""},
        {"file link to a file outside", true, "longer than its target (cut)", "\\Game.exe", longer,
         toFile("Game.exe", "canary.bin"), true, JobPhase::PrepareFailed, ""},
        {"dangling link to a missing file outside", true, "missing (extended)", "\\new.bin",
         nullptr, toFile("new.bin", "new.bin"), true, JobPhase::WriteFailed, ""},
        {"file link to a read-only file outside", true, "full size, one damaged piece",
         "\\Config.ini", damaged, toFile("Config.ini", "readonly.bin"), true, JobPhase::WriteFailed,
         ""},
        {"the player's own folder link to a folder outside", false, "missing",
         "\\Binaries\\x64\\Game.exe", nullptr,
         [](const fs::path& save, const fs::path& outside) {
             // Made before the link so that the link has a target, and before the first snapshot,
             // so disk2 itself counts as something that was already there.
             fs::create_directories(outside / "disk2");
             return MakeLink(save / "Binaries", (outside / "disk2").string(), false);
         },
         false, JobPhase::Complete, "disk2/x64/Game.exe"},
    };

    const bool root = ::geteuid() == 0;
    for (const PathRow& row : rows) {
        const std::string when =
            row.atPrepare ? "when the download takes the file up" : "before the job";
        SCOPED_TRACE(std::string(row.link) + ", planted " + when);
        // Without root only the last row, the player's own link, gets past this point.
        if (row.planted && !root) {
            continue;
        }
        CTempDir temp;
        const fs::path save = temp.Path() / "save";
        const fs::path outside = temp.Path() / "outside";
        fs::create_directories(save);
        // The canaries differ from the 9500 bytes served in size and pattern, so a write that went
        // through a link cannot leave them looking the same.
        WriteBytes(outside / "canary.bin", PatternBytes(5000, 94));
        WriteBytes(outside / "readonly.bin", PatternBytes(6000, 95));
        ::chmod((outside / "readonly.bin").c_str(), 0444);
        WriteBytes(outside / "dir" / "Game.exe", PatternBytes(7000, 96));
        const fs::path local = ClientPath(save, row.name);
        // A nullptr in the table makes an empty std::function, which tests false: such a row
        // starts without a local file.
        if (row.local) {
            WriteBytes(local, row.local(content));
        }

        TestFile served = file;
        served.name = row.name;
        CTestHttpServer server;
        // The URL path comes from the manifest name by the same mapping as the local path, so the
        // file is served below the base URL the manifest is built with.
        server.ServeFile("/client" + ClientPath("", row.name).string(), content);
        server.ServeFile("/manifest.txt", BuildManifest(server.Url("/client"), {served}));

        // The job keeps a pointer to the layer, and the hook refers to locals of this iteration.
        // All of them are declared before the job and so are destroyed after it.
        CRecordingFileLayer layer;
        std::atomic<bool> plantedLate{false};
        bool plantedBefore = true;
        if (row.atPrepare) {
            layer.onPrepare = [&] {
                // The exchange lets the first call alone plant the link; a later prepare must not
                // remove what stands there by then.
                if (!plantedLate.exchange(true)) {
                    // A link cannot be made where a file stands, so the local file goes first.
                    // Removing a path that does not exist is no error, which serves the rows
                    // without one.
                    fs::remove(local);
                    ASSERT_TRUE(row.plant(save, outside));
                }
            };
        } else {
            plantedBefore = row.plant(save, outside);
        }
        ASSERT_TRUE(plantedBefore);
        // Taken after an early link is planted and before the job exists, so any difference later
        // comes from the job's run.
        const std::map<std::string, std::string> before = Outside(outside);

        CRecordingClock clock;
        JobOptions options = TestJobOptions(clock, server.Url("/manifest.txt"));
        options.fileLayer = &layer;
        CFilesDownload job(std::move(options));
        const ProgressSnapshot end = RunUntilEnd(job, save);
        // The worker has to be finished before the second snapshot, or a late write could slip
        // past it.
        job.Shutdown();

        EXPECT_EQ(end.phase, row.phase);
        // Shows that a late row really reached the hook; a job that ended earlier would leave the
        // outside folder unchanged and prove nothing.
        EXPECT_EQ(row.atPrepare, plantedLate.load());
        std::map<std::string, std::string> after = Outside(outside);
        // For the link that is followed, the file and its folder (disk2/x64) are expected
        // additions. They are dropped from the second snapshot, and everything else must still
        // match.
        if (!row.landsAt.empty()) {
            EXPECT_EQ(ReadBytes(outside / row.landsAt), content);
            EXPECT_TRUE(fs::is_symlink(save / "Binaries"));
            after.erase(row.landsAt);
            after.erase(fs::path(row.landsAt).parent_path().string());
        }
        // Comparing the maps catches added, missing and changed entries alike. Passing on just the
        // bool keeps raw file bytes out of a failure message.
        const bool kept = after == before;
        EXPECT_TRUE(kept) << "something outside the save folder changed";
        std::printf("| %s | %s | %s | phase %u | outside %s |\n", row.link, when.c_str(),
                    row.localState, end.phase, kept ? "unchanged" : "CHANGED");
    }
    // Comes after the loop so that the player's own link is tested first; a failure recorded there
    // still counts as a failure, not as a skip.
    if (!root) {
        GTEST_SKIP() << "links owned by another user need root (chown -h); only the player's "
                        "own link was tried";
    }
}

} // namespace
