// korvath-manifest create: the text it writes, how it cuts and hashes pieces,
// and everything it refuses.

#include "atomic_file.h"
#include "client_scan.h"
#include "file_bytes.h"
#include "manifest.h"
#include "manifest_builder.h"
#include "md5.h"
#include "temp_dir.h"
#include "text.h"
#include "tool_arguments.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// No slash at the end: create refuses a base URL that ends with one. Parsed compares this text
// with the URL line read back, so a test that passes a different --base-url cannot use Parsed as
// it is.
const std::string kBase = "http://cdn.example.test/client";

// Gives each test its own temporary folder with a client folder to publish and an output folder
// beside it. The two must stay siblings, because create refuses an output path inside the client
// folder. A test fills client, calls Create, then checks the result through the raw bytes, Parsed
// or OutputFolder.
class CreateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on after a
        // failed load. TearDown still runs.
        ASSERT_EQ(LoadMd5(), 0);
        ::umask(022);
        fs::create_directories(client);
        fs::create_directories(out);
    }
    void TearDown() override { ReleaseMd5(); }

    // Pieces of a few bytes keep the fixtures small.
    ToolResult Create(std::vector<std::string> extra = {}, ToolContext context = {}) {
        // The context is a by-value copy, so a caller's own context keeps its minimum. Without
        // this override the piece sizes of 1, 2 and 4 used below would depend on the tool's normal
        // lower limit.
        context.minPieceSize = 1;
        std::vector<std::string> args = {"create", client.string(),  "--base-url", kBase,
                                         "-o",     manifest.string()};
        // Extra arguments go after the fixed ones, so a test can add options but cannot take away
        // the folder, the base URL or the output path.
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args, context);
    }

    // The manifest as the downloader reads it.
    std::vector<FileRecord> Parsed() {
        std::u16string base;
        std::vector<FileRecord> files;
        // ParseManifest returns 0 on success. These are EXPECT checks because ASSERT needs a
        // function that returns void. After a failure the caller still receives whatever was
        // parsed, so callers check the count before they index.
        EXPECT_EQ(ParseManifest(TerminatedText(ReadBytes(manifest)), base, files), 0);
        EXPECT_EQ(Utf16ToUtf8(base), kBase);
        return files;
    }

    // Names in the output folder: the manifest and nothing half written.
    std::vector<std::string> OutputFolder() {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives names in no fixed order, so they are sorted before they are
        // compared with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay the first of these members: the three paths below are initialised from it in
    // declaration order.
    CTempDir temp;
    fs::path client = temp.Path() / "client";
    fs::path out = temp.Path() / "out";
    fs::path manifest = out / "Current.txt";
};

TEST_F(CreateTest, WritesTheFormatByteForByteInPathOrder) {
    PutFile(client / "a.txt", "hello");
    PutFile(client / "a%b#c.txt", "q"); // the downloader escapes both in the file's URL
    PutFile(client / "dir" / "b.bin", "abcd");
    PutFile(client / "dir-x", "Z");
    PutFile(client / "empty", "");
    PutFile(client / "中文" / "数据 1.pak", "xyz");
    // Folders that hold no file leave no trace in the manifest: the expected text has no line for
    // them and they are not among the 6 files counted.
    fs::create_directories(client / "nothing" / "inside");

    // Two bytes per piece cut "hello" into "he", "ll" and "o". Its record is therefore the name,
    // the piece count 3, then a length and a digest for each piece: 2, 2 and 1. The empty file has
    // a count of 0 and no pairs after it.
    const ToolResult result = Create({"--piece-size", "2"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "");

    // A folder's files stay together: "\dir\..." before "\dir-x" although '-'
    // sorts before '\' byte by byte.
    const std::string rest = ",6\r\n"
                             "\\a%b#c.txt,1,1," +
                             Md5Text("q") +
                             "\r\n"
                             "\\a.txt,3,2," +
                             Md5Text("he") + ",2," + Md5Text("ll") + ",1," + Md5Text("o") +
                             "\r\n"
                             "\\dir\\b.bin,2,2," +
                             Md5Text("ab") + ",2," + Md5Text("cd") +
                             "\r\n"
                             "\\dir-x,1,1," +
                             Md5Text("Z") +
                             "\r\n"
                             "\\empty,0\r\n"
                             "\\中文\\数据 1.pak,2,2," +
                             Md5Text("xy") + ",1," + Md5Text("z") + "\r\n";
    // The second line opens with the digest of all that follows it, beginning with the comma
    // before the file count. That is why rest is built first and starts with ",6": its digest must
    // be known before the whole text can be put together. A change to a record or to the count
    // changes this digest too.
    EXPECT_EQ(ReadBytes(manifest), kBase + "\r\n" + Md5Text(rest) + rest);

    struct stat info;
    ASSERT_EQ(::stat(manifest.c_str(), &info), 0);
    // SetUp fixes the umask at 022, so the mode seen here does not depend on the shell that starts
    // the tests.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the web server must be able to read it";
    EXPECT_EQ(OutputFolder(), std::vector<std::string>{"Current.txt"});
    // One line feed means one closing line and no progress output, since the default context is
    // not a terminal.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // rfind with position 0 only tests the start of the text. The totals follow from the fixtures:
    // pieces 1 + 3 + 2 + 1 + 0 + 2 = 9 and bytes 1 + 5 + 4 + 1 + 0 + 3 = 14.
    EXPECT_EQ(result.err.rfind(
                  "korvath-manifest: wrote " + manifest.string() + ": 6 files, 9 pieces, 14 B", 0),
              0u)
        << result.err;
}

TEST_F(CreateTest, PiecesAreCutAtThePieceSizeOnEveryThreadCount) {
    // Sizes around the piece size of 4, and one file of many pieces so that
    // the ring of pieces in memory wraps many times.
    std::vector<std::pair<std::string, std::string>> contents;
    // 0, 4 and 8 end exactly on a piece boundary, where a wrong rounding would add an empty piece.
    // 1, 3, 5 and 9 end in a short piece.
    for (const size_t size : {0, 1, 3, 4, 5, 8, 9}) {
        std::string bytes;
        for (size_t i = 0; i < size; ++i) {
            // Steps of 7 through 26 letters do not repeat within these sizes, and adding the size
            // shifts the start for each file. Size 5 begins with 'f', then 'm'. Pieces that were
            // mixed up would therefore show a wrong digest.
            bytes += static_cast<char>('a' + (i * 7 + size) % 26);
        }
        // The names must sort in the order they are added, with "zmany" last, because the check
        // below pairs contents[i] with the i-th record of the manifest.
        contents.emplace_back("size" + std::to_string(size), bytes);
    }
    std::string many;
    // 4001 bytes are 1000 full pieces of 4 and a last piece of one byte, 1001 in all.
    for (int i = 0; i < 4001; ++i) {
        // 251 is a prime, so the bytes repeat only after 251 steps and two pieces are equal only
        // when their indexes differ by a multiple of 251. Neighbouring pieces written in the wrong
        // order are noticed.
        many += static_cast<char>(i * 31 % 251);
    }
    contents.emplace_back("zmany", many);
    for (const auto& [name, bytes] : contents) {
        PutFile(client / name, bytes);
    }

    std::string first;
    // Every round writes to the same manifest path, so from the second round on create also
    // replaces the file of the round before.
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const ToolResult result = Create({"--piece-size", "4", "--threads", threads});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::vector<FileRecord> files = Parsed();
        ASSERT_EQ(files.size(), contents.size());
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string& bytes = contents[i].second;
            EXPECT_EQ(Utf16ToUtf8(files[i].name), "\\" + contents[i].first);
            EXPECT_EQ(files[i].size, bytes.size());
            // Adding 3 before the division rounds up: 5 bytes give 2 pieces, 4 give 1 and 0 give
            // none. This has to be fatal, because a surplus piece would make the subtraction and
            // substr below run past the end of the bytes.
            ASSERT_EQ(files[i].pieces.size(), (bytes.size() + 3) / 4);
            for (size_t k = 0; k < files[i].pieces.size(); ++k) {
                const PieceRecord& piece = files[i].pieces[k];
                EXPECT_EQ(piece.first, 4 * k);
                // The last piece takes what is left: for 9 bytes and k = 2 that is 9 - 8 = 1. The
                // count checked above keeps 4 * k below the size, so the unsigned subtraction
                // cannot wrap.
                EXPECT_EQ(PieceLength(piece), std::min<size_t>(4, bytes.size() - 4 * k));
                EXPECT_EQ(Utf16ToUtf8(piece.digest), Md5Text(bytes.substr(4 * k, 4)))
                    << contents[i].first << " piece " << k;
            }
        }
        // The single-threaded manifest becomes the reference, and the runs with 3 and 8 threads
        // must match it byte for byte. In the first round the comparison below is trivially true.
        if (first.empty()) {
            first = ReadBytes(manifest);
        }
        EXPECT_EQ(ReadBytes(manifest), first);
    }
}

// An entry that cannot be published, made in the client folder.
struct Refusal {
    // Label for SCOPED_TRACE, so that a failure tells which row it came from.
    const char* what;
    // Receives the client folder, which already exists and holds good.txt, and adds the one bad
    // entry.
    std::function<void(const fs::path& client)> make;
    // The path relative to the client folder, with '/' between folders. Control bytes and bytes
    // that are not UTF-8 appear as \x and two hex digits, so a line feed in a name cannot split
    // the message. When a folder is at fault this is the folder, not the file inside it.
    std::string shown;  // how the message names it
    std::string reason; // part of the message
};

TEST_F(CreateTest, RefusesWhatTheManifestCannotCarryAndWritesNothing) {
    // Each row adds exactly one problem, since the check below expects "1 entry". A refused folder
    // counts once: "aux" and "bad,folder" each hold an inner.txt that is not counted as well.
    const Refusal rows[] = {
        {"comma", [](const fs::path& c) { PutFile(c / "a,b.txt", "x"); }, "a,b.txt", "comma"},
        {"line feed", [](const fs::path& c) { PutFile(c / "line\nend", "x"); }, "line\\x0Aend",
         "line end"},
        {"carriage return", [](const fs::path& c) { PutFile(c / "cr\rname", "x"); }, "cr\\x0Dname",
         "line end"},
        {"tab", [](const fs::path& c) { PutFile(c / "tab\tname", "x"); }, "tab\\x09name",
         "control character"},
        {"backslash", [](const fs::path& c) { PutFile(c / "back\\slash", "x"); }, "back\\slash",
         "backslash"},
        {"colon", [](const fs::path& c) { PutFile(c / "C:drive", "x"); }, "C:drive",
         "the downloader refuses its name"},
        {"device name", [](const fs::path& c) { PutFile(c / "CON", "x"); }, "CON",
         "a Windows drive cannot hold its name: it has a device name"},
        {"device name in lower case with an extension",
         [](const fs::path& c) { PutFile(c / "Data" / "lpt1.tar.gz", "x"); }, "Data/lpt1.tar.gz",
         "a device name"},
        {"device folder", [](const fs::path& c) { PutFile(c / "aux" / "inner.txt", "x"); }, "aux",
         "a device name"},
        {"trailing dot", [](const fs::path& c) { PutFile(c / "name.", "x"); }, "name.",
         "a dot or a space at its end"},
        {"folder with a trailing space", [](const fs::path& c) { PutFile(c / "dir " / "a", "x"); },
         "dir ", "a dot or a space at its end"},
        {"question mark", [](const fs::path& c) { PutFile(c / "what?.txt", "x"); }, "what?.txt",
         "one of the characters"},
        {"star", [](const fs::path& c) { PutFile(c / "a*b", "x"); }, "a*b",
         "one of the characters"},
        {"angle brackets", [](const fs::path& c) { PutFile(c / "<a>", "x"); }, "<a>",
         "one of the characters"},
        {"quote and bar", [](const fs::path& c) { PutFile(c / "a\"|b", "x"); }, "a\"|b",
         "one of the characters"},
        {"invalid UTF-8", [](const fs::path& c) { PutFile(c / "\xFF\xFE.bin", "x"); },
         "\\xFF\\xFE.bin", "not valid UTF-8"},
        {"a folder's name", [](const fs::path& c) { PutFile(c / "bad,folder" / "inner.txt", "x"); },
         "bad,folder", "comma"},
        {"link to a file",
         [](const fs::path& c) { fs::create_symlink(c / "good.txt", c / "link.txt"); }, "link.txt",
         "symbolic link"},
        {"link to a folder outside",
         [](const fs::path& c) { fs::create_directory_symlink("/etc", c / "etc"); }, "etc",
         "symbolic link"},
        {"pipe", [](const fs::path& c) { ASSERT_EQ(::mkfifo((c / "fifo").c_str(), 0644), 0); },
         "fifo", "not a regular file"},
        {"4 GiB",
         [](const fs::path& c) {
             // 4 GiB is 4294967296 bytes, one more than a 32-bit size can hold. The test
             // AFileJustUnder4GiBIsPublishable covers the size one byte below.
             PutFile(c / "huge.pak", "");
             fs::resize_file(c / "huge.pak", 4ull << 30); // sparse: nothing is written
         },
         "huge.pak", "4294967296 bytes"},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the entry of the row before, which would otherwise be counted again. Writing
        // good.txt then brings the client folder back for make, and gives the row with the link to
        // a file its target.
        fs::remove_all(client);
        PutFile(client / "good.txt", "fine");
        row.make(client);
        // Known old content, so that a refused run that truncated or replaced the manifest would
        // be noticed.
        PutFile(manifest, "the manifest before");

        const ToolResult result = Create();
        EXPECT_EQ(result.code, 2);
        // The ": " on both sides of the name pins it whole. A message with a longer path or a name
        // escaped in another way would not match.
        EXPECT_NE(result.err.find("korvath-manifest: create: " + row.shown + ": "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("1 entry cannot be published; nothing was written"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(ReadBytes(manifest), "the manifest before");
        EXPECT_EQ(OutputFolder(), std::vector<std::string>{"Current.txt"});
    }
}

// On a Windows drive two names that differ only in case are one file: both
// are refused, in one message that names the two.
TEST_F(CreateTest, RefusesNamesThatDifferOnlyInCase) {
    // first is the name that sorts first byte by byte (capitals come before small letters here),
    // and the message must name the pair in that order. The rows differ in folder and file name
    // alike, and the last two need case rules beyond ASCII. Both files can exist together only
    // where the test's own file system tells case apart.
    const struct {
        const char* first;
        const char* second;
    } rows[] = {
        {"Data/a.pak", "data/A.PAK"},
        {"README.txt", "readme.TXT"},
        {"Ärger/é.bin", "ärger/É.bin"},
        {"Данные/Файл", "данные/файл"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        fs::remove_all(client);
        PutFile(client / "good.txt", "fine");
        PutFile(client / fs::path(std::u8string(reinterpret_cast<const char8_t*>(row.first))), "1");
        PutFile(client / fs::path(std::u8string(reinterpret_cast<const char8_t*>(row.second))),
                "2");
        const ToolResult result = Create();
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err.find(std::string("korvath-manifest: create: ") + row.first + " and " +
                                  row.second + ": their names differ only in case"),
                  std::string::npos)
            << result.err;
        // The colliding pair counts as one entry, not two.
        EXPECT_NE(result.err.find("1 entry cannot be published"), std::string::npos) << result.err;
        // No run before this one in the test has succeeded, so the manifest must not exist at all.
        EXPECT_FALSE(fs::exists(manifest));
    }
    // Other letters and their accented forms are different names.
    fs::remove_all(client);
    // The counterpart to the rows above: an accent makes a different name, and so does a different
    // digit beside a change of case, as in a1 and A2.
    PutFile(client / "e.bin", "1");
    PutFile(client / fs::path(u8"é.bin"), "2");
    PutFile(client / "a1", "3");
    PutFile(client / "A2", "4");
    EXPECT_EQ(Create().code, 0);
}

TEST_F(CreateTest, EveryProblemIsListedAtOnce) {
    PutFile(client / "ok.txt", "x");
    PutFile(client / "one,two", "x");
    PutFile(client / "sub" / "C:drive", "x");
    const ToolResult result = Create();
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("create: one,two: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("create: sub/C:drive: "), std::string::npos) << result.err;
    // The good file beside the two bad ones does not lead to a partial manifest: the run lists
    // both problems and writes nothing.
    EXPECT_NE(result.err.find("2 entries cannot be published"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(manifest));
}

TEST_F(CreateTest, AFileJustUnder4GiBIsPublishable) {
    PutFile(client / "limit.pak", "");
    // (4 << 30) - 1 is 4294967295, the largest 32-bit value. The file is sparse, so it takes
    // almost no disk space.
    fs::resize_file(client / "limit.pak", (4ull << 30) - 1);
    // Calls the scan directly instead of Create, which would have to read and hash nearly 4 GiB.
    const ClientScan scan = ScanClient(client);
    EXPECT_TRUE(scan.problems.empty());
    ASSERT_EQ(scan.files.size(), 1u);
    // The scan already gives names in the manifest's form, with a leading backslash, while problem
    // messages use '/'.
    EXPECT_EQ(scan.files[0].name, "\\limit.pak");
    EXPECT_EQ(scan.files[0].size, 0xFFFFFFFFu);
}

TEST_F(CreateTest, ReadFaultsNameTheFileAndLeaveTheOldManifest) {
    // Ten bytes in pieces of 4 make three pieces of 4, 4 and 2. a.pak stays readable in every row,
    // so the message has to single out b.pak among files that are partly done.
    PutFile(client / "a.pak", std::string(10, 'a'));
    PutFile(client / "b.pak", std::string(10, 'b'));
    const fs::path b = client / "b.pak";
    const struct {
        const char* what;
        // Sets one hook of the reader. The hooks compare the full path with b, which must outlive
        // the rows because it is captured by reference.
        std::function<void(CFaultReader&)> arm;
        std::string message;
    } rows[] = {
        {"cannot be opened", [&](CFaultReader& r) { r.failOpen = [&](auto& p) { return p == b; }; },
         "create: b.pak: cannot be read: Permission denied"},
        {"a read fails",
         [&](CFaultReader& r) {
             r.failRead = [&](auto& p, int index) { return p == b && index == 1; };
         },
         "create: b.pak: cannot be read: Input/output error; nothing was written"},
        {"the file grew", [&](CFaultReader& r) { r.failAtEnd = [&](auto& p) { return p == b; }; },
         "create: b.pak: cannot be read: the file became longer"},
    };
    // One thread reads and hashes; more read their own pieces at offsets.
    for (const char* threads : {"1", "4"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", threads " + threads);
            PutFile(manifest, "the manifest before");
            // A new reader for every run, so a hook armed by one row cannot fire in the next. The
            // context holds only its address, so it has to live until Create returns.
            CFaultReader reader;
            row.arm(reader);
            ToolContext context;
            context.reader = &reader;
            const ToolResult result = Create({"--piece-size", "4", "--threads", threads}, context);
            EXPECT_EQ(result.code, 2);
            EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
            EXPECT_EQ(ReadBytes(manifest), "the manifest before");
            EXPECT_EQ(OutputFolder(), std::vector<std::string>{"Current.txt"});
        }
    }
}

TEST_F(CreateTest, AManifestTooLargeForTheDownloaderIsRefusedBeforeHashing) {
    // 2 MiB in pieces of one byte: about 35 bytes of manifest per byte of client.
    PutFile(client / "fine-grained.bin", std::string(2 << 20, 'x'));
    CFaultReader reader;
    int reads = 0;
    // The condition is never true, so the hook makes no read fail and only counts them.
    reader.failRead = [&reads](auto&, int) { return ++reads < 0; };
    ToolContext context;
    context.reader = &reader;
    const ToolResult result = Create({"--piece-size", "1"}, context);
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("more than the 64.0 MiB the downloader reads; choose a larger "
                              "--piece-size"),
              std::string::npos)
        << result.err;
    // Zero reads show that the size was worked out from the file sizes alone, before any content
    // was touched.
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(fs::exists(manifest));
}

TEST_F(CreateTest, ArgumentsThatCannotWork) {
    PutFile(client / "a.txt", "x");
    const std::string folder = client.string();
    const std::string output = manifest.string();
    // Each row has one fault that decides the message. A line end in the base URL matters because
    // the URL is a line of its own in the manifest, and the text after it would be read as the
    // next line.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"create", folder, "-o", output}, "--base-url URL is required"},
        {{"create", folder, "--base-url", "ftp://x/c", "-o", output}, "http:// or https://"},
        {{"create", folder, "--base-url", "http://x/c/", "-o", output}, "must not end with '/'"},
        {{"create", folder, "--base-url", "http://x/c\r\nhttp://evil", "-o", output}, "line end"},
        {{"create", folder, "--base-url", "http://x/\xC3", "-o", output}, "not valid UTF-8"},
        {{"create", folder, "--base-url", "http://x/c?key=1", "-o", output},
         "must not hold a query"},
        {{"create", folder, "--base-url", "http://x/c#part", "-o", output},
         "must not hold a query"},
        {{"create", folder, "--base-url", "http://x/100%", "-o", output},
         "'%' that is not followed by two hex digits"},
        {{"create", folder, "--base-url", "http://x/a%2g", "-o", output},
         "'%' that is not followed by two hex digits"},
        {{"create", folder, "--base-url=http://x", "--piece-size", "0", "-o", output},
         "--piece-size must be"},
        {{"create", folder, "--base-url=http://x", "--piece-size", "257MiB", "-o", output},
         "--piece-size must be"},
        {{"create", folder, "--base-url=http://x", "--piece-size=1.5M", "-o", output},
         "--piece-size must be"},
        {{"create", folder, "--base-url=http://x", "--threads", "many", "-o", output},
         "--threads must be"},
        {{"create", folder, "--base-url=http://x", "--fast", "-o", output},
         "unknown option --fast"},
        {{"create", folder, "--base-url"}, "option --base-url needs a value"},
        {{"create", "--base-url=http://x", "-o", output}, "give one CLIENT_FOLDER"},
        {{"create", folder, folder, "--base-url=http://x"}, "give one CLIENT_FOLDER"},
        {{"create", (temp.Path() / "absent").string(), "--base-url=http://x", "-o", output},
         "absent: no such folder"},
        {{"create", (client / "a.txt").string(), "--base-url=http://x", "-o", output},
         "a.txt: not a folder"},
        {{"create", folder, "--base-url=http://x", "-o", (client / "Current.txt").string()},
         "lies inside the client folder"},
    };
    for (const auto& row : rows) {
        // Calls RunTool directly, because Create would add a valid folder, base URL and output of
        // its own. The limits are then those of the default context, without the lowered minimum.
        const ToolResult result = RunTool(row.args);
        EXPECT_EQ(result.code, 2) << row.message;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(manifest)) << row.message;
    }
    // The last row aims its output here, where the check on manifest in the loop would not see a
    // file.
    EXPECT_FALSE(fs::exists(client / "Current.txt"));
}

TEST(ByteSize, UnitsArePowersOf1024) {
    const struct {
        const char* text;
        // nullopt means that the text is refused. 3GiB is 3221225472 and still fits 32 bits, while
        // 4GiB and 4294967296 are the same number, one past the largest value. A space, a sign, a
        // missing number and the unit "MB" are refused as well.
        std::optional<uint32_t> bytes;
    } rows[] = {
        {"1", 1u},
        {"65536", 65536u},
        {"64K", 64u << 10},
        {"64KiB", 64u << 10},
        {"1mib", 1u << 20},
        {"1M", 1u << 20},
        {"3GiB", 3u << 30},
        {"4GiB", std::nullopt},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"MiB", std::nullopt},
        {"1 MiB", std::nullopt},
        {"1MB", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ParseByteSize(row.text), row.bytes) << row.text;
    }
}

TEST(AtomicFile, TheTargetHoldsTheOldBytesOrAllTheNewAndNoTemporaryStays) {
    CTempDir folder;
    const fs::path target = folder.Path() / "Current.txt";
    // Lists the whole folder, so a leftover temporary file shows up whatever its name is.
    auto names = [&folder] {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.Path())) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    std::string error;
    // The first call creates the file and the second replaces it, both with replace set to true.
    ASSERT_TRUE(WriteFileAtomically(target, "first", 0644, true, error)) << error;
    ASSERT_TRUE(WriteFileAtomically(target, "second", 0644, true, error)) << error;
    EXPECT_EQ(ReadBytes(target), "second");

    // Without replace an existing file stays as it is.
    EXPECT_FALSE(WriteFileAtomically(target, "third", 0644, false, error));
    EXPECT_EQ(error, "already exists");
    EXPECT_EQ(ReadBytes(target), "second");

    // A rename that fails (a folder in the way) leaves the folder and no temporary.
    fs::create_directory(folder.Path() / "taken");
    EXPECT_FALSE(WriteFileAtomically(folder.Path() / "taken", "bytes", 0644, true, error));
    EXPECT_TRUE(fs::is_directory(folder.Path() / "taken"));
    // A missing parent folder is not created; the system's own error text is handed back.
    EXPECT_FALSE(WriteFileAtomically(folder.Path() / "absent" / "x", "bytes", 0644, true, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(names(), (std::vector<std::string>{"Current.txt", "taken"}));

    // A write that fails part way (here a file size limit, as a full disk
    // would) leaves the old bytes whole.
    rlimit before{};
    // The old limit is kept so that it can be put back. SIGXFSZ has to be ignored as well, because
    // its default action ends the process; once ignored, a write past the limit fails with an
    // error instead.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again afterwards without privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored and checked only after the limit and the signal are restored. The limit
    // holds for the whole process, so a failure reported earlier could itself hit it when the test
    // output goes to a file.
    const bool wrote = WriteFileAtomically(target, std::string(1000, 'x'), 0644, true, error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(wrote);
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(target), "second");
    EXPECT_EQ(names(), (std::vector<std::string>{"Current.txt", "taken"}));
}

TEST_F(CreateTest, ReplacesAManifestAndPointsOutItsOldSignature) {
    PutFile(client / "a.txt", "one");
    PutFile(manifest, "old");
    // The signature sits beside the manifest under the same name with ".sig" added.
    PutFile(out / "Current.txt.sig", "old signature");
    const ToolResult result = Create();
    ASSERT_EQ(result.code, 0) << result.err;
    // Parsed reads the file as a manifest, so this also shows that the text "old" is gone.
    EXPECT_EQ(Parsed().size(), 1u);
    EXPECT_NE(result.err.find("Current.txt.sig belongs to the manifest before this one: sign "
                              "the new one"),
              std::string::npos)
        << result.err;
    // create only warns about the old signature: it neither deletes nor changes it.
    EXPECT_EQ(ReadBytes(out / "Current.txt.sig"), "old signature");
}

TEST_F(CreateTest, ProgressBarOnATerminalAndOneQuietLineOtherwise) {
    PutFile(client / "a.pak", std::string(3 << 20, 'a'));
    ToolContext terminal;
    terminal.errIsTerminal = true;
    terminal.errColumns = 100;
    const ToolResult drawn = Create({}, terminal);
    ASSERT_EQ(drawn.code, 0) << drawn.err;
    // The bar is the very first output. Each drawing starts with a carriage return, so it
    // overwrites the one before on the same line.
    EXPECT_EQ(drawn.err.rfind("\r[", 0), 0u) << drawn.err;
    EXPECT_NE(drawn.err.find("100%  3.0 MiB / 3.0 MiB"), std::string::npos) << drawn.err;
    // The bar is wiped before the closing line.
    EXPECT_NE(drawn.err.find("\r\x1b[Kkorvath-manifest: wrote "), std::string::npos) << drawn.err;

    // The same client with the default context, where error output is no terminal. No carriage
    // return may appear, so a log file gets just the closing line.
    const ToolResult quiet = Create();
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << quiet.err;
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
}

} // namespace
