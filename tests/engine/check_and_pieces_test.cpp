// CheckFile and DownloadPieces called directly, without a worker, for the
// cases the whole-job tests do not reach.

#include "download_test_support.h"
#include "file_check.h"
#include "manifest_builder.h"
#include "piece_download.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

FileRecord Record(const std::string& name, const std::vector<std::string>& pieces) {
    FileRecord record;
    record.name = Utf8ToUtf16(name);
    for (const std::string& piece : pieces) {
        const uint32_t first = record.size;
        record.pieces.push_back(
            {first, first + static_cast<uint32_t>(piece.size()) - 1, Utf8ToUtf16(Md5Text(piece))});
        record.size += static_cast<uint32_t>(piece.size());
    }
    return record;
}

std::vector<uint32_t> Firsts(const DownloadEntry& entry) {
    std::vector<uint32_t> firsts;
    for (const PieceRecord& piece : entry.pieces) {
        firsts.push_back(piece.first);
    }
    return firsts;
}

class CheckFileTest : public ::testing::Test {
protected:
    CheckFileTest() {
        job.folder = Utf8ToUtf16(temp.String());
        job.running = true;
    }

    CTempDir temp;
    CRecordingClock clock;
    CFilesDownload job{&clock};
    const std::vector<std::string> pieces = {PatternBytes(300, 1), PatternBytes(200, 2),
                                             PatternBytes(100, 3)};
    const std::string content = pieces[0] + pieces[1] + pieces[2];
};

TEST_F(CheckFileTest, LowercaseDigestNeverMatches) {
    FileRecord record = Record("\\a.bin", pieces);
    std::u16string& digest = record.pieces[1].digest;
    const std::u16string upper = digest;
    for (char16_t& c : digest) {
        if (c >= u'A' && c <= u'F') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    ASSERT_NE(digest, upper); // the digest has letters to lower
    WriteBytes(ClientPath(temp.Path(), "\\a.bin"), content);
    DownloadEntry entry;
    EXPECT_EQ(CheckFile(job, entry, record), CheckComplete);
    EXPECT_EQ(Firsts(entry), (std::vector<uint32_t>{300}));
    EXPECT_EQ(job.confirmedBytes, 400u);
}

TEST_F(CheckFileTest, FileWithoutPiecesIsListedOnlyByItsLength) {
    WriteBytes(ClientPath(temp.Path(), "\\old.log"), "leftover");
    DownloadEntry entry;
    EXPECT_EQ(CheckFile(job, entry, Record("\\old.log", {})), CheckComplete);
    EXPECT_TRUE(entry.pieces.empty());
    EXPECT_EQ(entry.targetSize, 0u);
    EXPECT_EQ(entry.localSize, 8u);
}

TEST_F(CheckFileTest, PauseStopsAfterAHashedPieceOnly) {
    const FileRecord record = Record("\\a.bin", pieces);
    job.running = false;
    // Short reads are not followed by the pause test: the empty file is judged whole.
    WriteBytes(ClientPath(temp.Path(), "\\a.bin"), "");
    DownloadEntry empty;
    EXPECT_EQ(CheckFile(job, empty, record), CheckComplete);
    EXPECT_EQ(empty.pieces.size(), 3u);
    // A piece read and hashed is: the check stops right after the first one.
    WriteBytes(ClientPath(temp.Path(), "\\a.bin"), content);
    DownloadEntry full;
    EXPECT_EQ(CheckFile(job, full, record), CheckCancelled);
    EXPECT_TRUE(full.pieces.empty());
    EXPECT_EQ(job.confirmedBytes, 300u);
}

// DownloadPieces on a prepared list, against a server that records targets.
class PiecesTest : public ::testing::Test {
protected:
    PiecesTest() {
        job.folder = Utf8ToUtf16(temp.String());
        job.running = true;
        // Any retry would loop without end: pause instead.
        clock.onSleep = [this](uint32_t) { job.Pause(); };
    }

    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const RecordedRequest& request : server.Requests()) {
            targets.push_back(request.target + " " + request.Header("Range"));
        }
        return targets;
    }

    CTempDir temp;
    CTestHttpServer server;
    CRecordingClock clock;
    CFilesDownload job{&clock};
};

TEST_F(PiecesTest, EmptyListCompletesAtOnce) {
    job.downloads.clear();
    DownloadPieces(job);
    EXPECT_EQ(job.phase, JobPhase::Complete);
    EXPECT_TRUE(Targets().empty());
    EXPECT_TRUE(fs::is_empty(temp.Path()));
}

TEST_F(PiecesTest, TooLongFileWithoutMissingPiecesIsCutWithoutARequest) {
    const fs::path local = ClientPath(temp.Path(), "\\old.log");
    WriteBytes(local, "leftover");
    DownloadEntry entry;
    entry.name = u"\\old.log";
    entry.localSize = 8;
    job.downloads.push_back(entry);
    DownloadPieces(job);
    EXPECT_EQ(job.phase, JobPhase::Complete);
    EXPECT_TRUE(job.downloads.empty());
    EXPECT_EQ(fs::file_size(local), 0u);
    EXPECT_TRUE(Targets().empty());
}

TEST_F(PiecesTest, RequestTargetIsTheBaseAsGivenAndTheNameEncodedAsAPath) {
    struct Row {
        const char* base; // after the authority
        const char* name;
        const char* target;
    };
    const Row rows[] = {
        {"/base/", "\\data\\x.bin", "/base//data/x.bin"}, // both slashes stay
        {"/my%20files", "\\x.bin", "/my%20files/x.bin"},
        {"/files", "\\a b.bin", "/files/a%20b.bin"},
        {"/files", "\\what?#100%.pak", "/files/what%3F%23100%25.pak"},
        {"/files", "\\客户端\\数据.pak",
         "/files/%E5%AE%A2%E6%88%B7%E7%AB%AF/%E6%95%B0%E6%8D%AE.pak"},
        {"/files", "\\a;b=c&d+e~!$'()*,@:[1].bin", "/files/a;b=c&d+e~!$'()*,@:%5B1%5D.bin"},
        {"/客户端", "\\a.bin", "/%E5%AE%A2%E6%88%B7%E7%AB%AF/a.bin"},
        {"/cdn?key=a%2Fb&path=", "\\x.bin", "/cdn?key=a%2Fb&path=/x.bin"},
    };
    const std::string body = PatternBytes(1500, 7);
    server.Server().Get(".*", [&body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.ClearRequests();
        job.baseUrl = Utf8ToUtf16(server.Url(row.base));
        DownloadEntry entry;
        entry.name = Utf8ToUtf16(row.name);
        entry.targetSize = 1500;
        entry.pieces.push_back({0, 1499, Utf8ToUtf16(Md5Text(body))});
        job.downloads.push_back(entry);
        DownloadPieces(job);
        EXPECT_EQ(job.phase, JobPhase::Complete);
        EXPECT_EQ(Targets(), (std::vector<std::string>{std::string(row.target) + " bytes=0-1499"}));
        EXPECT_EQ(ReadBytes(ClientPath(temp.Path(), row.name)), body);
    }
}

TEST_F(PiecesTest, EmptyPiecesAreJudgedWithoutARequest) {
    // Pieces of size 0 at the start and the end of a file: the first has
    // last = 0xFFFFFFFF, which would read as an open range.
    const std::string body = PatternBytes(10, 8);
    server.ServeFile("/f.bin", body);
    job.baseUrl = Utf8ToUtf16(server.Url());
    const std::u16string emptyDigest = Utf8ToUtf16(Md5Text(""));
    DownloadEntry entry;
    entry.name = u"\\f.bin";
    entry.targetSize = 10;
    entry.pieces = {
        {0, 0xFFFFFFFFu, emptyDigest}, {0, 9, Utf8ToUtf16(Md5Text(body))}, {10, 9, emptyDigest}};
    job.downloads.push_back(entry);
    DownloadPieces(job);
    EXPECT_EQ(job.phase, JobPhase::Complete);
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/f.bin bytes=0-9"}));
    EXPECT_EQ(ReadBytes(ClientPath(temp.Path(), "\\f.bin")), body);
    EXPECT_EQ(job.confirmedBytes, 10u);
}

TEST_F(PiecesTest, EmptyPieceWithAWrongDigestIsRetriedAndNeverRequested) {
    job.baseUrl = Utf8ToUtf16(server.Url());
    DownloadEntry entry;
    entry.name = u"\\f.bin";
    entry.pieces = {{0, 0xFFFFFFFFu, Utf8ToUtf16(Md5Text("x"))}};
    job.downloads.push_back(entry);
    DownloadPieces(job);
    EXPECT_EQ(job.phase, JobPhase::Idle); // left by the pause, not finished
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{500}));
    EXPECT_EQ(job.downloads.size(), 1u);
    EXPECT_TRUE(Targets().empty());
}

} // namespace
