// Pieces larger than the memory budget go through an unnamed temporary file
// on the save folder's file system; written ranges are handed to the disk
// behind the writer.

#include "client_server.h"
#include "download_test_support.h"
#include "md5.h"
#include "piece_download.h"
#include "piece_spool.h"
#include "range_handler.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = 1024 * 1024;

// The real layer, noting what goes into each temporary file.
class CSpoolLayer : public CFileLayer {
public:
    std::FILE* OpenTemporary(const LocalFile& directory) override {
        std::lock_guard guard(lock);
        if (refuseTemporary > 0) {
            --refuseTemporary;
            return nullptr;
        }
        std::FILE* file = CFileLayer::OpenTemporary(directory);
        if (file) {
            spooled[file] = 0;
            spools.push_back(0);
        }
        return file;
    }
    size_t Write(std::FILE* file, const void* data, size_t size) override {
        const size_t written = CFileLayer::Write(file, data, size);
        std::lock_guard guard(lock);
        if (spooled.contains(file)) {
            spooled[file] += written;
            spools.back() = std::max(spools.back(), spooled[file]);
        }
        return written;
    }
    bool Close(std::FILE* file) override {
        {
            std::lock_guard guard(lock);
            spooled.erase(file);
        }
        return CFileLayer::Close(file);
    }
    std::mutex lock;
    int refuseTemporary = 0;
    std::map<std::FILE*, uint64_t> spooled;
    std::vector<uint64_t> spools; // the most bytes each temporary file held
};

// What a folder holds beneath it, names only.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PieceSpool, TheTemporaryFileHasNoNameAndHoldsWhatWasAppended) {
    CTempDir temp;
    fs::create_directories(temp.Path() / "Data");
    CFileLayer files;
    const std::string bytes = PatternBytes(CPieceSpool::kBlock * 2 + 777, 31);
    {
        CPieceSpool spool(files, {temp.String(), "Data/"});
        ASSERT_TRUE(spool.Ready());
        // Appended in uneven parts, across the block's end.
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min<size_t>(bytes.size() - at, 300'001);
            ASSERT_TRUE(spool.Append(bytes.data() + at, n));
            at += n;
        }
        EXPECT_EQ(spool.Size(), bytes.size());
        EXPECT_EQ(Entries(temp.Path()), std::vector<std::string>{"Data"});
        EXPECT_EQ(Utf16ToUtf8(spool.Finish()), Md5Text(bytes));

        const fs::path target = temp.Path() / "Data" / "target.bin";
        WriteBytes(target, std::string(bytes.size() + 10, 'x'));
        std::FILE* file = files.Open({temp.String(), "Data/target.bin"}, "r+b");
        ASSERT_NE(file, nullptr);
        std::vector<std::pair<uint64_t, uint64_t>> blocks;
        EXPECT_TRUE(spool.CopyTo(file, 5, [&](uint64_t offset, uint64_t length) {
            blocks.emplace_back(offset, length);
        }));
        EXPECT_TRUE(files.Close(file));
        EXPECT_EQ(ReadBytes(target), "xxxxx" + bytes + "xxxxx");
        const std::vector<std::pair<uint64_t, uint64_t>> expected = {
            {5, CPieceSpool::kBlock},
            {5 + CPieceSpool::kBlock, CPieceSpool::kBlock},
            {5 + 2 * CPieceSpool::kBlock, 777}};
        EXPECT_EQ(blocks, expected);
    }
    EXPECT_EQ(Entries(temp.Path()), (std::vector<std::string>{"Data", "Data/target.bin"}));

    // Nowhere to make it.
    CPieceSpool nowhere(files, {temp.String(), "Missing/"});
    EXPECT_FALSE(nowhere.Ready());
    EXPECT_FALSE(nowhere.Append("a", 1));
    EXPECT_TRUE(nowhere.Finish().empty());
}

// A client of three pieces larger than a budget of 1 MiB, downloaded with
// one of them answered wrongly once.
TEST(PieceSpool, PiecesLargerThanTheBudgetAreSpooledVerifiedAndWrittenInPlace) {
    struct Row {
        const char* name;
        ReplyFault fault;
        size_t piece;        // the piece answered wrongly, when fault is set
        int refuseTemporary; // temporary files that cannot be made at first
    };
    const Row rows[] = {
        {"honest", ReplyFault::None, 0, 0},
        {"a damaged piece fails its digest and is fetched again", ReplyFault::Flipped, 1, 0},
        {"an endless body is cut one byte past the piece", ReplyFault::EndlessBody, 2, 0},
        {"a body too long by 16 bytes", ReplyFault::Extra, 0, 0},
        {"no temporary file at first: the attempt is made again", ReplyFault::None, 0, 2},
    };
    const TestFile file{
        "\\Data\\big.pak",
        {PatternBytes(3 * MiB + 5, 41), PatternBytes(2 * MiB, 42), PatternBytes(3 * MiB / 2, 43)}};
    std::vector<uint64_t> firsts;
    for (uint64_t at = 0; const std::string& piece : file.pieces) {
        firsts.push_back(at);
        at += piece.size();
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTempDir temp;
        CClientServer server({file});
        if (row.fault != ReplyFault::None) {
            server.SetFault(0, firsts[row.piece], row.fault, 1);
        }
        CSpoolLayer layer;
        layer.refuseTemporary = row.refuseTemporary;
        CFakeClock clock;
        JobOptions options = TestJobOptions(clock, server.ManifestUrl());
        options.memoryBudget = MiB;
        options.fileLayer = &layer;
        CFilesDownload job(std::move(options));
        const fs::path folder = temp.Path() / "save";
        const ProgressSnapshot end = RunUntilEnd(job, folder);
        job.Shutdown();

        ASSERT_EQ(end.phase, JobPhase::Complete);
        EXPECT_EQ(ReadBytes(ClientPath(folder, file.name)), file.Content());
        // Nothing but the client is left in the folder.
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"Data", "Data/big.pak"}));

        const std::vector<ServedRange> served = server.Served();
        const size_t faulty =
            static_cast<size_t>(std::count_if(served.begin(), served.end(), [&](const auto& r) {
                return r.first == firsts[row.piece];
            }));
        EXPECT_EQ(faulty, row.fault == ReplyFault::None ? 1u : 2u);
        // Each piece went through a temporary file of its own, never more than
        // one byte past its length, however much the server sent.
        ASSERT_EQ(layer.spools.size(), file.pieces.size() + (row.fault != ReplyFault::None));
        for (uint64_t spooled : layer.spools) {
            EXPECT_LE(spooled, 3 * MiB + 6);
        }
        if (row.fault == ReplyFault::EndlessBody) {
            const auto cut = std::find_if(served.begin(), served.end(), [](const auto& r) {
                return r.fault == ReplyFault::EndlessBody;
            });
            ASSERT_NE(cut, served.end());
            EXPECT_GT(cut->bytesSent, file.pieces[row.piece].size() + 1);
            EXPECT_LE(layer.spools[row.piece], file.pieces[row.piece].size() + 1);
        }
    }
}

// A piece four times the memory budget and twice what the process may still
// map: received through the spool it is downloaded all the same.
TEST(PieceSpool, APieceLargerThanTheMemoryLeftIsDownloaded) {
#ifdef KORVATH_SANITIZED
    GTEST_SKIP() << "an address-space cap does not work under a sanitizer";
#endif
    constexpr uint64_t kPiece = 256 * MiB;
    constexpr size_t kHeadroom = 128 * MiB;
    const auto byteAt = [](uint64_t at) { return static_cast<char>((at * 131) ^ (at >> 13)); };
    const RangeBytes bytes = [&](uint64_t first, uint64_t length) {
        std::string part(length, '\0');
        for (uint64_t i = 0; i < length; ++i) {
            part[i] = byteAt(first + i);
        }
        return part;
    };
    CMd5Stream stream;
    for (uint64_t at = 0; at < kPiece; at += 16 * MiB) {
        const std::string part = bytes(at, 16 * MiB);
        stream.Update(part.data(), part.size());
    }
    const std::u16string digest = stream.Finish();
    // Served from this process: the child's cap does not reach it.
    CTestHttpServer server;
    server.Server().Get("/big.bin", RangeHandler(kPiece, bytes));
    CTempDir temp;
    const std::string name = "\\big.bin";
    WriteBytes(ClientPath(temp.Path(), name), "");
    fs::resize_file(ClientPath(temp.Path(), name), kPiece);
    EXPECT_EXIT(
        {
            CapAddressSpace(kHeadroom);
            CRecordingClock clock;
            CFilesDownload job(TestJobOptions(clock)); // the default budget, 64 MiB
            // A piece that cannot be taken is asked for again: give up after a few.
            int retries = 0;
            clock.onSleep = [&](uint32_t) {
                if (++retries == 3) {
                    job.Pause();
                }
            };
            job.folder = Utf8ToUtf16(temp.String());
            job.baseUrl = Utf8ToUtf16(server.Url());
            DownloadEntry entry;
            entry.name = Utf8ToUtf16(name);
            entry.targetSize = entry.localSize = kPiece;
            entry.pieces.push_back({0, static_cast<uint32_t>(kPiece - 1), digest});
            job.downloads.push_back(entry);
            job.running = true;
            const bool ok = DownloadPieces(job) == DownloadComplete && job.downloads.empty() &&
                            job.confirmedBytes == kPiece;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    CMd5Stream written;
    const std::string disk = ReadBytes(ClientPath(temp.Path(), name));
    written.Update(disk.data(), disk.size());
    EXPECT_EQ(written.Finish(), digest);
}

} // namespace
