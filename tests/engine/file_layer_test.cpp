// The Linux file layer, positions beyond 2 GiB, and pieces that do not fit
// in memory.

#include "download_test_support.h"
#include "file_check.h"
#include "manifest_builder.h"
#include "md5.h"
#include "piece_download.h"
#include "platform_beneath_posix.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

LocalFile In(const CTempDir& temp, const std::string& name) {
    return {temp.String(), name};
}

TEST(FileLayer, LocalPathIsTheFolderAndTheSlashedName) {
    EXPECT_EQ(LocalPath(u"/home/p/Korvath客户端", u"\\Data\\存档 #1\\a%20b.pak"),
              (LocalFile{"/home/p/Korvath客户端", "/Data/存档 #1/a%20b.pak"}));
    // Only the name's separators are turned; a folder keeps its own characters.
    EXPECT_EQ(LocalPath(u"/games/a\\b", u"\\x.pak"), (LocalFile{"/games/a\\b", "/x.pak"}));
    EXPECT_EQ(DirectoryPart(LocalFile{"/home/p", "/Data/a.pak"}), (LocalFile{"/home/p", "/Data/"}));
    EXPECT_EQ(DirectoryPart(LocalFile{"/home/p", "/a.pak"}), (LocalFile{"/home/p", "/"}));
}

TEST(FileLayer, OnlyRegularFilesOpen) {
    CTempDir temp;
    CFileLayer files;
    fs::create_directories(temp.Path() / "folder");
    ASSERT_EQ(::mkfifo((temp.Path() / "fifo").c_str(), 0644), 0);
    for (const char* name : {"/folder", "/fifo"}) {
        EXPECT_TRUE(files.Exists(In(temp, name))) << name;
        // A FIFO must be refused, not waited on for a writer or a reader.
        for (const char* mode : {"rb", "ab", "r+b"}) {
            EXPECT_EQ(files.Open(In(temp, name), mode), nullptr) << name << " " << mode;
        }
        EXPECT_FALSE(files.Truncate(In(temp, name), 0)) << name;
    }
    const LocalFile missing = In(temp, "/missing");
    EXPECT_FALSE(files.Exists(missing));
    EXPECT_EQ(files.Open(missing, "r+b"), nullptr);
    EXPECT_FALSE(files.Truncate(missing, 0));
    std::FILE* created = files.Open(missing, "ab");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(files.Close(created));
    EXPECT_TRUE(fs::is_regular_file(temp.Path() / "missing"));
}

// Positional reads deliver what lies at the offset, stop at the end, and leave
// the stream where it was, so that several threads may read one file.
TEST(FileLayer, ReadAtReadsAtTheOffsetWithoutMovingTheStream) {
    CTempDir temp;
    CFileLayer files;
    WriteBytes(temp.Path() / "f", "0123456789");
    std::FILE* file = files.Open(In(temp, "/f"), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(files.Seek(file, 2));
    const struct {
        uint64_t offset;
        size_t size;
        std::string expected;
    } rows[] = {
        {0, 4, "0123"},      {6, 4, "6789"}, {8, 4, "89"},   {10, 4, ""},
        {1ull << 40, 4, ""}, {3, 0, ""},     {~0ull, 4, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.size));
        char bytes[8] = {};
        const size_t got = files.ReadAt(file, row.offset, bytes, row.size);
        EXPECT_EQ(std::string(bytes, got), row.expected);
        files.WillRead(file, row.offset, row.size); // a hint only: no effect to see
    }
    char next[2] = {};
    EXPECT_EQ(files.Read(file, next, 2), 2u);
    EXPECT_EQ(std::string(next, 2), "23");
    EXPECT_TRUE(files.Close(file));
}

TEST(FileLayer, AppendsAreGatheredIntoLargeWrites) {
    CTempDir temp;
    CFileLayer files;
    std::FILE* file = files.Open(In(temp, "/zeros"), "ab");
    ASSERT_NE(file, nullptr);
    static const char zeros[1024] = {};
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(files.Write(file, zeros, sizeof zeros), sizeof zeros);
    }
    // 64 KiB appended in 1 KiB blocks is still in the stream's buffer (a
    // default 4 KiB buffer would have written most of it in 16 system calls).
    EXPECT_EQ(fs::file_size(temp.Path() / "zeros"), 0u);
    EXPECT_TRUE(files.Close(file));
    EXPECT_EQ(fs::file_size(temp.Path() / "zeros"), 64u * 1024);
}

TEST(FileLayer, AllocateTakesTheSpaceOfWhatTheFileLacks) {
    CTempDir temp;
    CFileLayer files;
    constexpr uint64_t kLength = 4u << 20;
    const std::string kept = PatternBytes(5000, 81);
    const fs::path path = temp.Path() / "grown.bin";
    WriteBytes(path, kept); // left part-extended by an earlier attempt
    std::FILE* file = files.Open(In(temp, "/grown.bin"), "ab");
    ASSERT_NE(file, nullptr);
    const AllocateResult result = files.Allocate(file, kLength);
    EXPECT_TRUE(files.Close(file));
    if (result == AllocateResult::Unsupported) {
        GTEST_SKIP() << "the temporary folder's file system cannot allocate";
    }
    ASSERT_EQ(result, AllocateResult::Allocated);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), kLength);
    // Space taken, not a sparse file that fails on a full disk at a later write.
    EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, kLength);
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes.substr(0, kept.size()), kept);
    EXPECT_EQ(bytes.find_first_not_of('\0', kept.size()), std::string::npos);

    // A file that is already long enough keeps its length.
    file = files.Open(In(temp, "/grown.bin"), "ab");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(files.Allocate(file, 100), AllocateResult::Allocated);
    EXPECT_TRUE(files.Close(file));
    EXPECT_EQ(fs::file_size(path), kLength);
}

TEST(FileLayer, ClearReadOnlyAddsOwnerWriteAndKeepsTheRest) {
    CTempDir temp;
    CFileLayer files;
    const struct {
        mode_t before;
        mode_t after;
    } rows[] = {{0444, 0644}, {0500, 0700}, {0555, 0755}, {0640, 0640}, {0400, 0600}};
    for (const auto& row : rows) {
        const std::string name = "/f" + std::to_string(row.before);
        const fs::path path = temp.Path() / name.substr(1);
        WriteBytes(path, "x");
        ASSERT_EQ(::chmod(path.c_str(), row.before), 0);
        files.ClearReadOnly(In(temp, name));
        EXPECT_EQ(ModeOf(path), row.after) << std::oct << row.before;
    }
}

TEST(FileLayer, CreateDirectoriesMakesTheFolderAndTheWholeTree) {
    CTempDir temp;
    CFileLayer files;
    const LocalFile deep{(temp.Path() / "save" / "Korvath客户端").string(), "/a/存档 #1/c/"};
    files.CreateDirectories(deep);
    EXPECT_TRUE(fs::is_directory(temp.Path() / "save" / "Korvath客户端" / "a" / "存档 #1" / "c"));
    files.CreateDirectories(deep); // already there: no harm
    EXPECT_TRUE(fs::is_directory(temp.Path() / "save" / "Korvath客户端" / "a" / "存档 #1" / "c"));
}

// Names that meet symbolic links below the save folder. A link that someone
// else planted (owned by nobody) is not followed, wherever it stands; the
// player's own is, and so is whatever its own text leads through.
struct LinkRow {
    const char* what;
    bool planted; // needs a link owned by nobody
    std::function<bool(const fs::path& save, const fs::path& outside)> make; // false: cannot
    std::string name; // beneath the save folder
    bool followed;
};

// Runs every file operation on a row's name and looks at what reached outside.
void ExpectLinkRow(const LinkRow& row, const fs::path& save, const fs::path& outside) {
    CFileLayer files;
    const LocalFile path{save.string(), row.name};
    const fs::path canary = outside / "canary";
    if (row.followed) {
        EXPECT_TRUE(files.Exists(path));
        std::FILE* file = files.Open(path, "rb");
        ASSERT_NE(file, nullptr);
        char bytes[16] = {};
        EXPECT_EQ(files.Read(file, bytes, sizeof bytes), 6u);
        EXPECT_EQ(std::string(bytes), "canary");
        files.Close(file);
        return;
    }
    // Refused: something is there that cannot be opened (the check's phase 6).
    EXPECT_EQ(files.Exists(path), row.name.find("..") == std::string::npos);
    for (const char* mode : {"rb", "ab", "r+b"}) {
        std::FILE* file = files.Open(path, mode);
        EXPECT_EQ(file, nullptr) << mode;
        if (file) {
            files.Close(file);
        }
    }
    EXPECT_FALSE(files.Truncate(path, 0));
    files.ClearReadOnly(path);
    files.CreateDirectories(LocalFile{save.string(), row.name + "/made/"});
    files.CreateDirectories(
        LocalFile{save.string(), DirectoryPart(LocalFile{save.string(), row.name}).name + "made/"});
    EXPECT_EQ(ReadBytes(canary), "canary");
    EXPECT_EQ(ModeOf(canary), 0444u);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"canary"});
}

TEST(FileLayer, LinksBelowTheSaveFolderAreFollowedOnlyWhenThePlayerOwnsThem) {
    const std::vector<LinkRow> rows = {
        {"planted link to a read-only file", true,
         [](const fs::path& save, const fs::path& outside) {
             return MakeLink(save / "Game.exe", (outside / "canary").string(), true);
         },
         "/Game.exe", false},
        {"planted folder link on the way", true,
         [](const fs::path& save, const fs::path& outside) {
             return MakeLink(save / "Binaries", outside.string(), true);
         },
         "/Binaries/canary", false},
        {"planted folder link two levels down", true,
         [](const fs::path& save, const fs::path& outside) {
             return MakeLink(save / "Data" / "Maps", outside.string(), true);
         },
         "/Data/Maps/canary", false},
        {"planted dangling link", true,
         [](const fs::path& save, const fs::path& outside) {
             return MakeLink(save / "new.bin", (outside / "new.bin").string(), true);
         },
         "/new.bin", false},
        {"the player's link through a planted one", true,
         [](const fs::path& save, const fs::path& outside) {
             return MakeLink(save / "planted", outside.string(), true) &&
                    MakeLink(save / "mine", "planted/canary", false);
         },
         "/mine", false},
        {"the player's links in a loop", false,
         [](const fs::path& save, const fs::path&) {
             return MakeLink(save / "a", "b", false) && MakeLink(save / "b", "a", false);
         },
         "/a", false},
        {"a name with a parent component", false,
         [](const fs::path& save, const fs::path&) {
             fs::create_directories(save / "Data");
             return true;
         },
         "/Data/../../outside/canary", false},
        {"the player's file link", false,
         [](const fs::path& save, const fs::path& outside) {
             return MakeLink(save / "Game.exe", (outside / "canary").string(), false);
         },
         "/Game.exe", true},
        {"the player's folder link, relative and upwards", false,
         [](const fs::path& save, const fs::path&) {
             return MakeLink(save / "Binaries", "../outside", false);
         },
         "/Binaries/canary", true},
        {"the player's link to the player's link", false,
         [](const fs::path& save, const fs::path& outside) {
             return MakeLink(save / "disk2", outside.string(), false) &&
                    MakeLink(save / "Data" / "Paks", "../disk2", false);
         },
         "/Data/Paks/canary", true},
    };
    const bool root = ::geteuid() == 0;
    for (const bool openat2 : {true, false}) {
        SetOpenat2Allowed(openat2);
        for (const LinkRow& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (openat2 ? " (openat2)" : " (walk)"));
            if (row.planted && !root) {
                continue;
            }
            CTempDir temp;
            const fs::path save = temp.Path() / "save";
            const fs::path outside = temp.Path() / "outside";
            fs::create_directories(save);
            WriteBytes(outside / "canary", "canary");
            ::chmod((outside / "canary").c_str(), 0444);
            ASSERT_TRUE(row.make(save, outside));
            ExpectLinkRow(row, save, outside);
        }
    }
    SetOpenat2Allowed(true);
    if (!root) {
        GTEST_SKIP() << "links owned by another user need root (chown -h); only the player's "
                        "own links were tried";
    }
}

TEST(FileLayer, TheSaveFolderItselfIsTakenAsGiven) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a link owned by another user needs root (chown -h)";
    }
    // Another user's link to the folder is the user's choice of folder, not
    // something planted beneath it.
    CTempDir temp;
    fs::create_directories(temp.Path() / "real");
    ASSERT_TRUE(MakeLink(temp.Path() / "chosen", "real", true));
    CFileLayer files;
    const LocalFile path{(temp.Path() / "chosen").string(), "/a/b.bin"};
    files.CreateDirectories(DirectoryPart(path));
    std::FILE* file = files.Open(path, "ab");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(files.Close(file));
    EXPECT_TRUE(fs::is_regular_file(temp.Path() / "real" / "a" / "b.bin"));
}

// Run as a player who is not root: root's own links (the system's) may lie
// on the way a player's link points, but not below the save folder, and
// another user's link counts nowhere.
TEST(FileLayer, RootsLinksCountOnlyOnTheWayOfThePlayersOwnLink) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) {
        GTEST_SKIP() << "playing another user needs root and the user nobody";
    }
    CTempDir temp;
    const fs::path save = temp.Path() / "save";
    const fs::path outside = temp.Path() / "outside";
    WriteBytes(outside / "canary", "canary");
    fs::create_directories(save);
    const uid_t player = nobody->pw_uid;
    const gid_t group = nobody->pw_gid;
    const uid_t other = player == 1 ? 2 : 1; // a system user that is neither
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    for (const fs::path& path : {save, outside, outside / "canary"}) {
        ASSERT_EQ(::chown(path.c_str(), player, group), 0);
    }
    auto link = [](const fs::path& at, const fs::path& target, uid_t owner) {
        return ::symlink(target.c_str(), at.c_str()) == 0 && ::lchown(at.c_str(), owner, 0) == 0;
    };
    ASSERT_TRUE(link(temp.Path() / "system", outside, 0));
    ASSERT_TRUE(link(temp.Path() / "others", outside, other));
    ASSERT_TRUE(link(save / "mine", temp.Path() / "system" / "canary", player));
    ASSERT_TRUE(link(save / "through-others", temp.Path() / "others" / "canary", player));
    ASSERT_TRUE(link(save / "roots", outside / "canary", 0));

    EXPECT_EXIT(
        {
            if (::setgid(group) != 0 || ::setuid(player) != 0) {
                std::_Exit(2);
            }
            CFileLayer files;
            std::FILE* mine = files.Open(LocalFile{save.string(), "/mine"}, "rb");
            const bool followed = mine != nullptr;
            if (mine) {
                files.Close(mine);
            }
            const bool refused = files.Open({save.string(), "/through-others"}, "rb") == nullptr &&
                                 files.Open({save.string(), "/roots"}, "rb") == nullptr &&
                                 files.Exists({save.string(), "/roots"});
            std::_Exit(followed && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A sparse file just under the 4 GiB limit: a piece near its end is written
// by the downloader and then confirmed by the check.
TEST(LargeFiles, PiecesBeyond2GiBAreWrittenAndCheckedInPlace) {
    CTempDir temp;
    constexpr uint32_t kSize = 0xFFFFFFFFu;
    constexpr uint32_t kFirst = 0xFFFF0000u;
    const std::string body = PatternBytes(kSize - kFirst, 61);
    const std::string name = "\\huge.bin";
    const fs::path local = ClientPath(temp.Path(), name);
    {
        const int fd = ::open(local.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, static_cast<off_t>(kSize)) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no sparse file of 4 GiB here";
        }
        ::close(fd);
    }

    CTestHttpServer server;
    server.Server().Get(
        "/huge.bin", [&](const httplib::Request& request, httplib::Response& response) {
            if (request.get_header_value("Range") != "bytes=4294901760-4294967294") {
                response.status = 416;
                return;
            }
            AnswerRaw(response, 206, body);
        });

    CRecordingClock clock;
    CFilesDownload job(TestJobOptions(clock));
    job.folder = Utf8ToUtf16(temp.String());
    job.baseUrl = Utf8ToUtf16(server.Url());
    const PieceRecord tail{kFirst, kSize - 1, Utf8ToUtf16(Md5Text(body))};
    DownloadEntry entry;
    entry.name = Utf8ToUtf16(name);
    entry.targetSize = kSize;
    entry.localSize = kSize;
    entry.pieces.push_back(tail);
    job.downloads.push_back(entry);
    job.running = true;
    clock.onSleep = [&](uint32_t) { job.Pause(); }; // no endless retry if the piece is refused
    EXPECT_EQ(DownloadPieces(job), DownloadComplete);
    EXPECT_EQ(job.confirmedBytes, body.size());
    EXPECT_EQ(fs::file_size(local), kSize);
    std::string onDisk(body.size(), '\0');
    const int fd = ::open(local.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, onDisk.data(), onDisk.size(), static_cast<off_t>(kFirst)),
              static_cast<ssize_t>(body.size()));
    ::close(fd);
    EXPECT_EQ(onDisk, body);

    // The check reads at the same offsets: a zero piece past 2 GiB and the tail.
    const std::string zeros(4096, '\0');
    FileRecord record;
    record.name = entry.name;
    record.size = kSize;
    record.pieces = {{0x80000000u, 0x80000FFFu, Utf8ToUtf16(Md5Text(zeros))}, tail};
    job.confirmedBytes = 0;
    DownloadEntry checked;
    EXPECT_EQ(CheckFile(job, checked, record), CheckComplete);
    EXPECT_EQ(checked.localSize, kSize);
    EXPECT_TRUE(checked.pieces.empty());
    EXPECT_EQ(job.confirmedBytes, zeros.size() + body.size());
}

// Runs body in a child process whose address space is capped, so that a piece
// of 1 GiB cannot be allocated; the child's exit code carries the verdict.
constexpr uint32_t kBigPiece = 256u << 20;
// Address space left beyond what the process uses: enough to run, too little
// for a piece of 256 MiB.
constexpr size_t kHeadroom = 128u << 20;

TEST(PieceMemory, AnUnallocatablePieceIsQueuedByTheCheck) {
#ifdef KORVATH_SANITIZED
    GTEST_SKIP() << "an address-space cap does not work under a sanitizer";
#endif
    CTempDir temp;
    const std::string name = "\\big.bin";
    const fs::path local = ClientPath(temp.Path(), name);
    WriteBytes(local, "abc");
    fs::resize_file(local, 3 + kBigPiece); // intact: the piece is all zeros
    FileRecord record;
    record.name = Utf8ToUtf16(name);
    record.size = 3 + kBigPiece;
    record.pieces = {{0, 2, Utf8ToUtf16(Md5Text("abc"))},
                     {3, 2 + kBigPiece, Utf8ToUtf16(Md5Text(std::string(kBigPiece, '\0')))}};
    auto check = [&](DownloadEntry& entry, uint64_t& confirmed) {
        CRecordingClock clock;
        CFilesDownload job(TestJobOptions(clock));
        job.folder = Utf8ToUtf16(temp.String());
        job.running = true;
        const CheckResult result = CheckFile(job, entry, record);
        confirmed = job.confirmedBytes;
        return result;
    };

    // With room for it the piece is read and confirmed ...
    DownloadEntry roomy;
    uint64_t confirmed = 0;
    ASSERT_EQ(check(roomy, confirmed), CheckComplete);
    EXPECT_TRUE(roomy.pieces.empty());
    EXPECT_EQ(confirmed, 3u + kBigPiece);
    // ... without, it is queued and the check goes on.
    EXPECT_EXIT(
        {
            CapAddressSpace(kHeadroom);
            DownloadEntry entry;
            uint64_t capped = 0;
            const bool ok = check(entry, capped) == CheckComplete && entry.pieces.size() == 1 &&
                            entry.pieces[0].first == 3 && capped == 3;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PieceMemory, AnUnallocatablePieceIsADiscardedAttempt) {
#ifdef KORVATH_SANITIZED
    GTEST_SKIP() << "an address-space cap does not work under a sanitizer";
#endif
    CTempDir temp;
    std::atomic<int> requests{0};
    CTestHttpServer server;
    server.Server().Get("/big.bin", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.status = 416;
    });
    const std::string name = "\\big.bin";
    WriteBytes(ClientPath(temp.Path(), name), "");
    EXPECT_EXIT(
        {
            CapAddressSpace(kHeadroom);
            CRecordingClock clock;
            JobOptions options = TestJobOptions(clock);
            // Within the budget: the piece is to be held in memory, not spooled.
            options.memoryBudget = uint64_t{kBigPiece} + 1;
            CFilesDownload job(std::move(options));
            int retries = 0;
            clock.onSleep = [&](uint32_t milliseconds) {
                // The waits double from 500 ms.
                if ((milliseconds == 500 || milliseconds == 1000 || milliseconds == 2000) &&
                    ++retries == 3) {
                    job.Pause();
                }
            };
            job.folder = Utf8ToUtf16(temp.String());
            job.baseUrl = Utf8ToUtf16(server.Url());
            DownloadEntry entry;
            entry.name = Utf8ToUtf16(name);
            entry.pieces.push_back({0, kBigPiece - 1, u"X"});
            job.downloads.push_back(entry);
            job.running = true;
            DownloadPieces(job); // the file is already at its (empty) target size
            const bool ok = retries == 3 && job.phase == JobPhase::Idle &&
                            job.downloads.size() == 1 && job.downloads[0].pieces.size() == 1 &&
                            job.confirmedBytes == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(requests.load(), 0); // nothing was asked for without room to take it
}

} // namespace
