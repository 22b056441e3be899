// CheckFile and DownloadPieces called directly, without a worker, for the
// cases the whole-job tests do not reach.

#include "check_files.h"
#include "check_pipeline.h"
#include "download_test_support.h"
#include "file_check.h"
#include "manifest_builder.h"
#include "piece_download.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "text.h"
#include "windows_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>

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

// A job to call the check on directly: on folder, with threads digest
// threads and layer's file calls, running.
struct CDirectJob {
    CDirectJob(const fs::path& folder, unsigned threads, CFileLayer& layer)
        : job([&] {
              JobOptions options = TestJobOptions(clock);
              options.checkThreads = threads;
              options.fileLayer = &layer;
              return options;
          }()) {
        job.folder = Utf8ToUtf16(folder.string());
        job.running = true;
    }

    CRecordingClock clock;
    CFilesDownload job;
};

class CheckFileTest : public ::testing::Test {
protected:
    CheckFileTest() {
        job.folder = Utf8ToUtf16(temp.String());
        job.running = true;
    }

    CTempDir temp;
    CRecordingClock clock;
    CFilesDownload job{TestJobOptions(clock)};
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

// One check of a file: what it returned and what it left behind.
struct CheckOutcome {
    CheckResult result = CheckComplete;
    uint64_t localSize = 0;
    std::vector<uint32_t> queued; // first offsets
    uint64_t confirmed = 0;
    int reads = 0;

    bool operator==(const CheckOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CheckOutcome& outcome) {
    out << "result " << outcome.result << ", localSize " << outcome.localSize << ", queued {";
    for (uint32_t first : outcome.queued) {
        out << " " << first;
    }
    return out << " }, confirmed " << outcome.confirmed << ", reads " << outcome.reads;
}

// A file of pieces of halving sizes, so that every sum of pieces is distinct
// and a confirmed figure tells exactly which pieces it holds; one empty piece
// amid them. Checks it with the digests on a number of threads.
class PooledCheckTest : public ::testing::Test {
protected:
    PooledCheckTest() {
        for (int k = 12; k >= 0; --k) {
            pieces.push_back(PatternBytes(size_t{64} << k, 100 + k));
        }
        pieces.insert(pieces.begin() + 7, "");
        record = Record("\\pak.bin", pieces);
        for (const std::string& piece : pieces) {
            content += piece;
        }
    }

    fs::path Local() const { return ClientPath(temp.Path(), "\\pak.bin"); }

    uint64_t Sum(const std::vector<size_t>& indexes) const {
        uint64_t sum = 0;
        for (size_t index : indexes) {
            sum += pieces[index].size();
        }
        return sum;
    }

    // pauseAt: the piece (1-based, in file order) during whose read Pause is
    // called, 0 for none; on one thread, the read of that number. Every value
    // confirmedBytes is seen to take must be one of prefixes, in rising order.
    CheckOutcome Check(unsigned threads, int pauseAt, const std::vector<uint64_t>& prefixes) {
        CRecordingFileLayer layer;
        CDirectJob direct(temp.Path(), threads, layer);
        CFilesDownload& job = direct.job;
        std::vector<uint64_t> seen;
        layer.onReadAt = [&](const std::string&, uint64_t offset, size_t size) {
            std::lock_guard guard(job.lock);
            seen.push_back(job.confirmedBytes);
            if (pauseAt > 0) {
                const PieceRecord& paused = record.pieces[static_cast<size_t>(pauseAt - 1)];
                if (paused.first == offset && PieceLength(paused) == size) {
                    job.Pause();
                }
            }
        };
        DownloadEntry entry;
        CheckOutcome outcome;
        outcome.result = CheckFile(job, entry, record);
        outcome.localSize = entry.localSize;
        outcome.queued = Firsts(entry);
        outcome.confirmed = job.confirmedBytes;
        outcome.reads = layer.reads.load();
        seen.push_back(outcome.confirmed);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), seen[i]), prefixes.end())
                << "threads " << threads << ": " << seen[i] << " is no sum of the first pieces";
            if (i > 0) {
                EXPECT_GE(seen[i], seen[i - 1]) << "threads " << threads;
            }
        }
        return outcome;
    }

    // Threads read their own pieces, so the caller sees a pause only once it
    // has handed in the pieces it holds: paused during the read of piece
    // pauseAt, a check on threads ends as one on a single thread paused during
    // the read of a piece from pauseAt to pauseAt plus the pieces in hand, or
    // (when the pause came after the last test) as one not paused.
    void ExpectPausedWithinHand(unsigned threads, int pauseAt,
                                const std::vector<uint64_t>& prefixes) {
        const CheckOutcome pooled = Check(threads, pauseAt, prefixes);
        const int inHand = static_cast<int>(CCheckPipeline::kPiecesPerBuffer *
                                            (threads + CCheckPipeline::kReadAhead));
        const int last = std::min(pauseAt + inHand, static_cast<int>(pieces.size()));
        std::vector<CheckOutcome> allowed = {Check(1, 0, prefixes)};
        for (int at = std::max(pauseAt, 1); at <= last; ++at) {
            allowed.push_back(Check(1, at, prefixes));
        }
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), pooled), allowed.end())
            << "threads " << threads << ", pause during piece " << pauseAt << ": " << pooled
            << " is no one-thread outcome from there on";
    }

    CTempDir temp;
    std::vector<std::string> pieces;
    FileRecord record;
    std::string content;
};

TEST_F(PooledCheckTest, JudgesEveryLocalStateAndPauseAsOneThreadDoes) {
    const std::vector<size_t> nonEmpty = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13};
    auto damaged = [&](std::string bytes, std::initializer_list<size_t> indexes) {
        for (size_t index : indexes) {
            bytes[record.pieces[index].first] ^= 0x01;
        }
        return bytes;
    };
    struct Row {
        const char* state;
        std::function<void()> prepare;
        std::vector<size_t> queued; // piece indexes
    };
    const std::vector<Row> rows = {
        {"missing", [] {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        // Past the end an empty piece still reads in full.
        {"empty", [&] { WriteBytes(Local(), ""); }, nonEmpty},
        {"piece 2 damaged, ends inside piece 4",
         [&] {
             WriteBytes(Local(), damaged(content, {2}).substr(0, record.pieces[4].first + 100));
         },
         {2, 4, 5, 6, 8, 9, 10, 11, 12, 13}},
        {"longer, all intact", [&] { WriteBytes(Local(), content + "tail"); }, {}},
        {"pieces 1, 8 and the last damaged",
         [&] {
             WriteBytes(Local(), damaged(content, {1, 8, 13}));
         },
         {1, 8, 13}},
        {"every piece damaged",
         [&] {
             WriteBytes(Local(), damaged(content, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}));
         },
         nonEmpty},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        fs::remove(Local());
        row.prepare();
        const bool present = fs::exists(Local());
        std::vector<uint64_t> prefixes = {0};
        std::vector<size_t> intact;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (std::find(row.queued.begin(), row.queued.end(), i) == row.queued.end()) {
                intact.push_back(i);
                prefixes.push_back(Sum(intact));
            }
        }

        CheckOutcome expected;
        expected.localSize = present ? fs::file_size(Local()) : 0;
        for (size_t index : row.queued) {
            expected.queued.push_back(record.pieces[index].first);
        }
        expected.confirmed = Sum(intact);
        expected.reads = present ? static_cast<int>(pieces.size()) : 0;
        EXPECT_EQ(Check(1, 0, prefixes), expected);

        for (const unsigned threads : {2u, 3u, 8u}) {
            EXPECT_EQ(Check(threads, 0, prefixes), expected) << "threads " << threads;
        }
        // A pause during the first, a middle, the last read, and (in the cut
        // file) a short one.
        for (const int pauseAt : {1, 5, 6, 14}) {
            SCOPED_TRACE("pause during read " + std::to_string(pauseAt));
            for (const unsigned threads : {2u, 3u, 8u}) {
                ExpectPausedWithinHand(threads, pauseAt, prefixes);
            }
        }
    }
}

TEST_F(PooledCheckTest, PauseEndsTheCheckOnceThePiecesInHandAreJudged) {
    struct Row {
        const char* state;
        std::string bytes;
        int pauseAt;
        CheckOutcome expected;
    };
    const uint32_t cut = record.pieces[4].first + 100;
    const std::vector<Row> rows = {
        // Stops after the piece read during the pause, which is confirmed; no
        // piece is read after it.
        {"intact, pause during read 5",
         content,
         5,
         {CheckCancelled, content.size(), {}, Sum({0, 1, 2, 3, 4}), 5}},
        {"intact, pause during the last read",
         content,
         14,
         {CheckCancelled, content.size(), {}, content.size(), 14}},
        // Short reads are not followed by the test: the check goes on to the
        // empty piece 7, which is hashed, and stops there.
        {"cut inside piece 4, pause during the short read 6",
         content.substr(0, cut),
         6,
         {CheckCancelled,
          cut,
          {record.pieces[4].first, record.pieces[5].first, record.pieces[6].first},
          Sum({0, 1, 2, 3}),
          8}},
    };
    const std::vector<uint64_t> anyFigure = [&] {
        std::vector<uint64_t> prefixes = {0};
        for (size_t i = 0; i < pieces.size(); ++i) {
            prefixes.push_back(prefixes.back() + pieces[i].size());
        }
        return prefixes;
    }();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        WriteBytes(Local(), row.bytes);
        EXPECT_EQ(Check(1, row.pauseAt, anyFigure), row.expected);
        ExpectPausedWithinHand(4, row.pauseAt, anyFigure);
    }
}

// The pieces in memory: one buffer per digest thread and two read ahead, and
// fewer when the pieces are large, so that they stay within 64 MiB. Buffers
// are counted as the distinct addresses the reads go to.
TEST(PooledCheck, PiecesInMemoryStayWithinTheThreadsAndTheByteBound) {
    struct Row {
        uint32_t pieceSize;
        uint32_t pieces;
        unsigned threads;
        size_t maxBuffers;
    };
    const Row rows[] = {
        {64 << 10, 40, 1, 1}, {64 << 10, 40, 3, 5}, {64 << 10, 40, 8, 10},
        {24 << 20, 4, 8, 2},  {40 << 20, 2, 8, 1},
    };
    CTempDir temp;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.pieces) + " pieces of " + std::to_string(row.pieceSize) +
                     ", threads " + std::to_string(row.threads));
        const std::u16string digest = Utf8ToUtf16(Md5Text(std::string(row.pieceSize, '\0')));
        FileRecord record;
        record.name = u"\\zeros.bin";
        for (uint32_t i = 0; i < row.pieces; ++i) {
            record.pieces.push_back({record.size, record.size + row.pieceSize - 1, digest});
            record.size += row.pieceSize;
        }
        const fs::path local = ClientPath(temp.Path(), "\\zeros.bin");
        WriteBytes(local, "");
        fs::resize_file(local, record.size);

        // Reads the real bytes, noting where each read goes.
        class CBufferLayer : public CFileLayer {
        public:
            size_t ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) override {
                {
                    std::lock_guard guard(lock);
                    seen.insert(data);
                }
                return CFileLayer::ReadAt(file, offset, data, size);
            }
            // Every piece through the buffers, which are what this counts.
            MappedHash HashAt(std::FILE*, uint64_t, size_t, CMd5Stream&) override {
                return MappedHash::Unavailable;
            }
            std::mutex lock;
            std::set<void*> seen;
        } layer;
        CDirectJob direct(temp.Path(), row.threads, layer);
        CFilesDownload& job = direct.job;
        DownloadEntry entry;
        EXPECT_EQ(CheckFile(job, entry, record), CheckComplete);
        EXPECT_TRUE(entry.pieces.empty());
        EXPECT_EQ(job.confirmedBytes, record.size);
        EXPECT_LE(layer.seen.size(), row.maxBuffers);
        // Small pieces hash slower than they are read: the threads work side
        // by side on more than one buffer.
        if (row.threads > 1 && row.maxBuffers > 2) {
            EXPECT_GT(layer.seen.size(), 1u);
        }
    }
}

// A file cut while it is checked, on one thread and on several: the pieces
// before the cut count, every piece past it (the one it falls in included)
// is to be fetched, and the check ends as usual.
TEST(PooledCheck, AFileCutWhileItIsCheckedQueuesThePiecesPastTheCut) {
    constexpr uint32_t kPiece = 1 << 20;
    constexpr uint32_t kCut = 5 * kPiece + 1000;
    std::vector<std::string> pieces;
    for (int i = 0; i < 12; ++i) {
        pieces.push_back(std::string(kPiece, static_cast<char>('a' + i)));
    }
    const FileRecord record = Record("\\cut.bin", pieces);
    // Cuts the file before the first piece is read; the other threads' reads
    // wait until it is done.
    class CCuttingLayer : public CFileLayer {
    public:
        MappedHash HashAt(std::FILE* file, uint64_t offset, size_t size, CMd5Stream& md5) override {
            std::call_once(cut, [&] { fs::resize_file(path, kCut); });
            return CFileLayer::HashAt(file, offset, size, md5);
        }
        size_t ReadAt(std::FILE* file, uint64_t offset, void* data, size_t size) override {
            std::call_once(cut, [&] { fs::resize_file(path, kCut); });
            return CFileLayer::ReadAt(file, offset, data, size);
        }
        fs::path path;
        std::once_flag cut;
    };
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CTempDir temp;
        CCuttingLayer layer;
        layer.path = ClientPath(temp.Path(), "\\cut.bin");
        std::string bytes;
        for (const std::string& piece : pieces) {
            bytes += piece;
        }
        WriteBytes(layer.path, bytes);
        CDirectJob direct(temp.Path(), threads, layer);
        CFilesDownload& job = direct.job;
        DownloadEntry entry;
        EXPECT_EQ(CheckFile(job, entry, record), CheckComplete);
        EXPECT_EQ(job.confirmedBytes, 5u * kPiece);
        EXPECT_EQ(Firsts(entry),
                  (std::vector<uint32_t>{5 * kPiece, 6 * kPiece, 7 * kPiece, 8 * kPiece, 9 * kPiece,
                                         10 * kPiece, 11 * kPiece}));
    }
}

// CheckFiles over a client of files in several states: the last digests of
// one file overlap the next file's reads, and still the list, the figures,
// the lines and the pause come out as on one thread, whichever read the pause
// falls in.
class PooledCheckFilesTest : public ::testing::Test {
protected:
    struct Outcome {
        CheckResult result = CheckComplete;
        std::vector<std::string> downloads; // name, localSize and queued firsts
        uint64_t confirmed = 0;
        int reads = 0;
        uint32_t checkedFiles = 0;
        std::string lines;
        // Each wait, with the figure and the list length it began with.
        std::vector<std::string> sleeps;

        bool operator==(const Outcome&) const = default;
    };

    friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
        out << "result " << outcome.result << ", confirmed " << outcome.confirmed << ", reads "
            << outcome.reads << ", files " << outcome.checkedFiles << ", downloads {";
        for (const std::string& entry : outcome.downloads) {
            out << " " << entry;
        }
        return out << " }";
    }

    void Add(const std::string& name, const std::vector<std::string>& pieces) {
        records.push_back(Record(name, pieces));
    }

    // files: check only the first ones (all when 0).
    Outcome Check(unsigned threads, int pauseAt, size_t files = 0) {
        CRecordingFileLayer layer;
        CDirectJob direct(temp.Path(), threads, layer);
        CFilesDownload& job = direct.job;
        CRecordingClock& clock = direct.clock;
        job.files = records;
        if (files > 0) {
            job.files.resize(files);
        }
        Outcome outcome;
        clock.onSleep = [&](uint32_t milliseconds) {
            std::lock_guard guard(job.lock);
            outcome.sleeps.push_back(std::to_string(milliseconds) + " ms at " +
                                     std::to_string(job.confirmedBytes) + " bytes, " +
                                     std::to_string(job.downloads.size()) + " listed");
        };
        uint64_t last = 0;
        const bool recording = events.empty();
        auto event = [&](const std::string& key) {
            if (recording) {
                events.push_back(key);
                if (key[0] != '?') {
                    reads.push_back(events.size() - 1);
                }
            } else if (pauseAt != 0 && events.at(EventOf(pauseAt)) == key) {
                job.Pause();
            }
        };
        layer.onReadAt = [&](const std::string& name, uint64_t offset, size_t size) {
            std::lock_guard guard(job.lock);
            EXPECT_GE(job.confirmedBytes, last) << "threads " << threads;
            last = job.confirmedBytes;
            event(name + "@" + std::to_string(offset) + "+" + std::to_string(size));
        };
        layer.onExists = [&](const std::string& name) {
            std::lock_guard guard(job.lock);
            event("?" + name);
        };
        layer.failReadAt = failReadAt;
        ::testing::internal::CaptureStdout();
        outcome.result = CheckFiles(job);
        outcome.lines = ::testing::internal::GetCapturedStdout();
        for (const DownloadEntry& entry : job.downloads) {
            std::string text =
                Utf16ToUtf8(entry.name) + ":" + std::to_string(entry.localSize) + ":";
            for (uint32_t first : Firsts(entry)) {
                text += std::to_string(first) + ",";
            }
            outcome.downloads.push_back(text);
        }
        outcome.confirmed = job.confirmedBytes;
        outcome.reads = layer.reads.load();
        outcome.checkedFiles = job.checkedFiles.load();
        return outcome;
    }

    // pauseAt > 0: during the read of that number on one thread; < 0: during
    // the existence test of the -pauseAt-th file.
    size_t EventOf(int pauseAt) const {
        if (pauseAt > 0) {
            return reads.at(static_cast<size_t>(pauseAt - 1));
        }
        size_t file = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i][0] == '?' && ++file == static_cast<size_t>(-pauseAt)) {
                return i;
            }
        }
        return events.size();
    }

    // As PooledCheckTest's: paused during the read of the pauseAt-th piece
    // of a check on one thread, one on threads ends as one on one thread
    // paused during that read, a later one among the pieces in hand or a
    // file's existence test between them, or as one not paused.
    void ExpectPausedWithinHand(unsigned threads, int pauseAt) {
        const Outcome pooled = Check(threads, pauseAt);
        const size_t inHand =
            CCheckPipeline::kPiecesPerBuffer * (threads + CCheckPipeline::kReadAhead);
        const size_t lastRead = std::min(static_cast<size_t>(pauseAt) + inHand, reads.size());
        std::vector<Outcome> allowed = {Check(1, 0)};
        int file = 0;
        for (size_t i = 0; i < events.size() && i <= reads[lastRead - 1]; ++i) {
            const bool exists = events[i][0] == '?';
            file += exists ? 1 : 0;
            if (i >= EventOf(pauseAt)) {
                const auto read = std::find(reads.begin(), reads.end(), i) - reads.begin();
                allowed.push_back(Check(1, exists ? -file : static_cast<int>(read) + 1));
            }
        }
        // A pause that comes after a file's last test and before the step's
        // own test after it ends the check with that file judged in full: as
        // a check of the files up to it, cancelled.
        const int pausedFile = static_cast<int>(
            std::count_if(events.begin(), events.begin() + static_cast<long>(EventOf(pauseAt)),
                          [](const std::string& key) { return key[0] == '?'; }));
        for (int first = std::max(pausedFile, 1);
             first <= file && first <= static_cast<int>(records.size()); ++first) {
            Outcome stopped = Check(1, 0, static_cast<size_t>(first));
            stopped.result = CheckCancelled;
            // Its lines count the files of the whole list.
            const std::string part = "/" + std::to_string(first) + "]";
            const std::string whole = "/" + std::to_string(records.size()) + "]";
            for (size_t at = stopped.lines.find(part); at != std::string::npos;
                 at = stopped.lines.find(part, at + whole.size())) {
                stopped.lines.replace(at, part.size(), whole);
            }
            allowed.push_back(stopped);
        }
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), pooled), allowed.end())
            << "threads " << threads << ", pause during piece " << pauseAt << ": " << pooled
            << " is no one-thread outcome from there on";
    }

    fs::path Local(const std::string& name) const { return ClientPath(temp.Path(), name); }

    CTempDir temp;
    std::vector<FileRecord> records;
    // What a check on one thread does, in order, taken by the first Check:
    // each read as "name@offset+size", each existence test as "?name"; and
    // the index of each read among them.
    std::vector<std::string> events;
    std::vector<size_t> reads;
    // Handed to the layer of each Check.
    std::function<bool(const std::string& name, uint64_t offset)> failReadAt;
};

TEST_F(PooledCheckFilesTest, ListsAndCountsAsOneThreadWhereverThePauseFalls) {
    auto pieces = [](size_t count, size_t size, uint32_t seed) {
        std::vector<std::string> list;
        for (size_t i = 0; i < count; ++i) {
            list.push_back(PatternBytes(size, seed + static_cast<uint32_t>(i)));
        }
        return list;
    };
    auto joined = [](const std::vector<std::string>& list) {
        std::string bytes;
        for (const std::string& piece : list) {
            bytes += piece;
        }
        return bytes;
    };
    const auto a = pieces(5, 8192, 10);
    const auto b = pieces(2, 8192, 20);
    const auto c = pieces(3, 16384, 30);
    const auto d = pieces(1, 4096, 40);
    const auto e = pieces(1, 4096, 50);
    const auto f = pieces(4, 8192, 60);
    const auto h = pieces(2, 8192, 80);
    Add("\\a.bin", a);  // intact
    Add("\\c.bin", c);  // middle piece damaged, the last still in hand as the next opens
    Add("\\b.bin", b);  // missing
    Add("\\d.bin", d);  // one intact piece
    Add("\\e.bin", e);  // one damaged piece
    Add("\\f.bin", f);  // ends inside its third piece
    Add("\\g.bin", {}); // no pieces, a leftover file
    Add("\\h.bin", h);  // intact and longer
    WriteBytes(Local("\\a.bin"), joined(a));
    std::string damagedC = joined(c);
    damagedC[16384 + 5] ^= 0x01;
    WriteBytes(Local("\\c.bin"), damagedC);
    WriteBytes(Local("\\d.bin"), joined(d));
    WriteBytes(Local("\\e.bin"), "x" + joined(e).substr(1));
    WriteBytes(Local("\\f.bin"), joined(f).substr(0, 2 * 8192 + 100));
    WriteBytes(Local("\\g.bin"), "xyz");
    WriteBytes(Local("\\h.bin"), joined(h) + "0123456789");

    const Outcome whole = Check(1, 0);
    EXPECT_EQ(whole.result, CheckComplete);
    EXPECT_EQ(whole.downloads, (std::vector<std::string>{
                                   "\\c.bin:49152:16384,", "\\b.bin:0:0,8192,", "\\e.bin:4096:0,",
                                   "\\f.bin:16484:16384,24576,", "\\g.bin:3:", "\\h.bin:16394:"}));
    EXPECT_EQ(whole.confirmed, 5u * 8192 + 2 * 16384 + 4096 + 2 * 8192 + 2 * 8192);
    EXPECT_EQ(whole.reads, 5 + 3 + 1 + 1 + 4 + 2);
    EXPECT_EQ(whole.checkedFiles, 8u);

    ASSERT_EQ(reads.size(), static_cast<size_t>(whole.reads));
    for (const unsigned threads : {2u, 3u, 8u}) {
        EXPECT_EQ(Check(threads, 0), whole) << "threads " << threads;
    }
    for (int pauseAt = 1; pauseAt <= whole.reads; ++pauseAt) {
        SCOPED_TRACE("pause during read " + std::to_string(pauseAt));
        EXPECT_EQ(Check(1, pauseAt).result, CheckCancelled);
        for (const unsigned threads : {2u, 3u, 8u}) {
            ExpectPausedWithinHand(threads, pauseAt);
        }
    }
}

// Each thread reads its own pieces: a read that fails on one of them queues
// that piece of that file, in its place, and the check goes on, as on one
// thread.
TEST_F(PooledCheckFilesTest, AFailedReadQueuesThatPieceInItsPlace) {
    std::vector<std::string> a, b;
    for (uint32_t i = 0; i < 6; ++i) {
        a.push_back(PatternBytes(8192, 10 + i));
        b.push_back(PatternBytes(8192, 20 + i));
    }
    Add("\\a.bin", a);
    Add("\\b.bin", b);
    std::string bytesA, bytesB;
    for (uint32_t i = 0; i < 6; ++i) {
        bytesA += a[i];
        bytesB += b[i];
    }
    WriteBytes(Local("\\a.bin"), bytesA);
    WriteBytes(Local("\\b.bin"), bytesB);
    const struct {
        const char* what;
        std::function<bool(const std::string&, uint64_t)> fail;
        std::vector<std::string> downloads;
        uint64_t confirmed;
    } rows[] = {
        {"the second piece of b",
         [](auto& name, uint64_t offset) { return name.ends_with("b.bin") && offset == 8192; },
         {"\\b.bin:49152:8192,"},
         11 * 8192},
        {"the first and last of a, the fourth of b",
         [](auto& name, uint64_t offset) {
             return (name.ends_with("a.bin") && (offset == 0 || offset == 5 * 8192)) ||
                    (name.ends_with("b.bin") && offset == 3 * 8192);
         },
         {"\\a.bin:49152:0,40960,", "\\b.bin:49152:24576,"},
         9 * 8192},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const unsigned threads : {1u, 4u}) {
            failReadAt = row.fail;
            const Outcome outcome = Check(threads, 0);
            failReadAt = nullptr;
            EXPECT_EQ(outcome.result, CheckComplete) << "threads " << threads;
            EXPECT_EQ(outcome.downloads, row.downloads) << "threads " << threads;
            EXPECT_EQ(outcome.confirmed, row.confirmed) << "threads " << threads;
            EXPECT_EQ(outcome.reads, 12) << "threads " << threads;
            EXPECT_EQ(outcome.checkedFiles, 2u) << "threads " << threads;
        }
    }
}

TEST_F(PooledCheckFilesTest, AnUnreadableFileListsOnlyTheFilesJudgedBeforeIt) {
    const std::vector<std::string> pieces = {PatternBytes(8192, 1), PatternBytes(8192, 2)};
    Add("\\a.bin", pieces);
    Add("\\dir", pieces);
    Add("\\c.bin", pieces);
    // The second piece, damaged, is still being hashed as the next file is opened.
    std::string damaged = pieces[1];
    damaged[0] ^= 0x01;
    WriteBytes(Local("\\a.bin"), pieces[0] + damaged);
    fs::create_directories(Local("\\dir"));
    const Outcome oneThread = Check(1, 0);
    EXPECT_EQ(oneThread.result, CheckUnreadable);
    EXPECT_EQ(oneThread.downloads, (std::vector<std::string>{"\\a.bin:16384:8192,"}));
    EXPECT_EQ(oneThread.confirmed, 8192u);
    EXPECT_EQ(oneThread.checkedFiles, 2u);
    EXPECT_EQ(oneThread.sleeps, (std::vector<std::string>(3, "1000 ms at 8192 bytes, 1 listed")));
    EXPECT_EQ(Check(4, 0), oneThread);
}

// A local file too long for 32 bits is listed by its length and cut to the
// largest target there is, 4 GiB - 1, without a request.
TEST_F(CheckFileTest, FileOf4GiBOrMoreIsCutToTheLargestTarget) {
    constexpr uint32_t kTarget = 0xFFFFFFFFu;
    const std::string tail(4096, '\0'); // the sparse file reads as zeros
    FileRecord record;
    record.name = u"\\huge.bin";
    record.size = kTarget;
    record.pieces = {{kTarget - 4096, kTarget - 1, Utf8ToUtf16(Md5Text(tail))}};
    const fs::path local = ClientPath(temp.Path(), "\\huge.bin");
    for (const uint64_t length : {0x100000000ull, 0x100000000ull + 12345, 0x2FFFFFFFFull}) {
        SCOPED_TRACE(length);
        WriteBytes(local, "");
        std::error_code error;
        fs::resize_file(local, length, error);
        if (error) {
            GTEST_SKIP() << "no sparse file of " << length << " bytes here";
        }
        job.files = {record};
        EXPECT_EQ(CheckFiles(job), CheckComplete);
        ASSERT_EQ(job.downloads.size(), 1u);
        EXPECT_EQ(job.downloads[0].localSize, length);
        EXPECT_TRUE(job.downloads[0].pieces.empty());
        EXPECT_EQ(job.confirmedBytes, tail.size());
        // No base URL: any request would fail.
        EXPECT_EQ(DownloadPieces(job), DownloadComplete);
        EXPECT_TRUE(job.downloads.empty());
        EXPECT_EQ(fs::file_size(local), kTarget);
    }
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
    CFilesDownload job{TestJobOptions(clock)};
};

TEST_F(PiecesTest, EmptyListCompletesAtOnce) {
    job.downloads.clear();
    EXPECT_EQ(DownloadPieces(job), DownloadComplete);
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
    EXPECT_EQ(DownloadPieces(job), DownloadComplete);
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
        if (KORVATH_WINDOWS_BUILD && !FitsWindows(Utf8ToUtf16(row.name))) {
            continue; // the manifest would be rejected there
        }
        server.ClearRequests();
        job.baseUrl = Utf8ToUtf16(server.Url(row.base));
        DownloadEntry entry;
        entry.name = Utf8ToUtf16(row.name);
        entry.targetSize = 1500;
        entry.pieces.push_back({0, 1499, Utf8ToUtf16(Md5Text(body))});
        job.downloads.push_back(entry);
        EXPECT_EQ(DownloadPieces(job), DownloadComplete);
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
    EXPECT_EQ(DownloadPieces(job), DownloadComplete);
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
    EXPECT_EQ(DownloadPieces(job), DownloadStopped); // left by the pause, not finished
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{500}));
    EXPECT_EQ(job.downloads.size(), 1u);
    EXPECT_TRUE(Targets().empty());
}

} // namespace
