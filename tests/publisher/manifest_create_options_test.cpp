// korvath-manifest create's options against one client folder: what each
// leaves out, where the manifest goes, and what it says.

#include "exclude_rules.h"
#include "file_bytes.h"
#include "manifest.h"
#include "md5.h"
#include "temp_dir.h"
#include "text.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kBase = "http://cdn.example.test/client";

// The names a manifest's text lists, as the downloader reads it.
std::set<std::string> Names(const std::string& text) {
    std::vector<char> terminated(text.begin(), text.end());
    // The text is passed on with a zero byte at its end, which the string's own range leaves out.
    terminated.push_back('\0');
    std::u16string base;
    std::vector<FileRecord> files;
    if (ParseManifest(terminated, base, files) != 0) {
        // No expected set holds this marker, so a manifest the parser refuses shows up as a failed
        // comparison and not as an empty list.
        return {"<rejected>"};
    }
    // Only the names are kept, and as a set, so the callers compare neither the order of the
    // records nor their sizes and hashes.
    std::set<std::string> names;
    for (const FileRecord& file : files) {
        names.insert(Utf16ToUtf8(file.name));
    }
    return names;
}

// A publisher's folder as it often is: the client and what came along.
class CreateOptionsTest : public ::testing::Test {
protected:
    // Builds the eleven files that kEverything lists. Some differ by little, so that a pattern
    // matching too much is noticed: the folder Logs stands beside Logs.txt, and a.pak beside
    // a.pak~. With 70000 bytes, a.pak is larger than the smallest piece size in the table, 64KiB,
    // by 4464 bytes.
    void SetUp() override {
        ASSERT_EQ(LoadMd5(), 0);
        PutFile(client / "Game.exe", "game");
        PutFile(client / "Data" / "a.pak", std::string(70000, 'a'));
        PutFile(client / "Data" / "run.log", "log");
        PutFile(client / "Data" / "Logs" / "old.log", "old");
        PutFile(client / "Data" / "Logs.txt", "a file, not the folder");
        PutFile(client / ".git" / "HEAD", "ref");
        PutFile(client / ".git" / "objects" / "ab", "object");
        PutFile(client / ".DS_Store", "mac");
        PutFile(client / "Thumbs.db", "windows");
        PutFile(client / "Data" / "a.pak~", "editor backup");
        PutFile(client / "[x].txt", "brackets");
        // The output folder lies beside client, not in it, so a manifest written by one run is not
        // listed by the next.
        fs::create_directories(out);
    }
    void TearDown() override { ReleaseMd5(); }

    // Runs create on the client folder with the extra arguments last; input is what the tool reads
    // as standard input when an argument is "-".
    ToolResult Create(std::vector<std::string> extra, const std::string& input = {}) {
        std::vector<std::string> args = {"create", client.string(), "--base-url", kBase};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args, {}, input);
    }

    // Members are initialised in the order they are declared, and each path is built from one
    // above it, so temp has to stay first and manifest after out.
    CTempDir temp;
    fs::path client = temp.Path() / "client";
    fs::path out = temp.Path() / "out";
    fs::path manifest = out / "Current.txt";
};

// Names stand here as the manifest holds them, with a leading backslash and backslashes between
// folders, whereas the exclude patterns and the tool's messages use '/'.
const std::set<std::string> kEverything = {
    "\\.DS_Store",           "\\.git\\HEAD",     "\\.git\\objects\\ab",
    "\\Data\\Logs\\old.log", "\\Data\\Logs.txt", "\\Data\\a.pak",
    "\\Data\\a.pak~",        "\\Data\\run.log",  "\\Game.exe",
    "\\Thumbs.db",           "\\[x].txt"};

// Erasing a name that is not in the set does nothing, so a misspelt one leaves the expected set
// too large and the row fails.
std::set<std::string> Without(std::initializer_list<const char*> names) {
    std::set<std::string> kept = kEverything;
    for (const char* name : names) {
        kept.erase(name);
    }
    return kept;
}

TEST_F(CreateOptionsTest, EachOptionAndWhatTheManifestListsAndTheToolSays) {
    const fs::path patterns = temp.Path() / "exclude.txt";
    // Four lines end in CRLF and two in LF. A carriage return kept as part of a pattern would make
    // ".git/" match nothing.
    PutFile(patterns, "# what a checkout and two desktops leave behind\r\n"
                      ".git/\r\n"
                      "\r\n"
                      ".DS_Store\r\n"
                      "Thumbs.db\n"
                      "*~\n");
    const std::string m = manifest.string();
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input; // for "-"
        // In these rows 0 goes with a written manifest, 1 with a run whose patterns leave no file
        // to publish, and 2 with a refused option, pattern or pattern file.
        int code;
        std::set<std::string> listed;     // in the manifest written; empty: none written
        std::vector<std::string> said;    // lines on standard error, in part
        std::vector<std::string> notSaid; // never on standard error
    } rows[] = {
        {"no option: everything",
         {"-o", m},
         "",
         0,
         kEverything,
         {"wrote " + m + ": 11 files"},
         {"warning"}},
        {"a name at any depth",
         {"-o", m, "--exclude", "*.log"},
         "",
         0,
         Without({"\\Data\\run.log", "\\Data\\Logs\\old.log"}),
         {"left out 2 entries that the patterns match"},
         {}},
        {"a path below the folder: '*' stays inside one folder",
         {"-o", m, "--exclude", "Data/*.log"},
         "",
         0,
         Without({"\\Data\\run.log"}),
         {},
         {}},
        {"a leading '/' is the folder itself",
         {"-o", m, "--exclude", "/Game.exe"},
         "",
         0,
         Without({"\\Game.exe"}),
         {},
         {}},
        {"a folder takes what is below it",
         {"-o", m, "--exclude", ".git"},
         "",
         0,
         Without({"\\.git\\HEAD", "\\.git\\objects\\ab"}),
         {"left out 1 entry"},
         {}},
        {"a trailing '/' matches folders only",
         {"-o", m, "--exclude", "Logs*/"},
         "",
         0,
         Without({"\\Data\\Logs\\old.log"}),
         {},
         {}},
        {"sets and a literal bracket",
         {"-o", m, "--exclude", "[.T]*", "--exclude", "\\[x\\].txt"},
         "",
         0,
         Without(
             {"\\.DS_Store", "\\.git\\HEAD", "\\.git\\objects\\ab", "\\Thumbs.db", "\\[x].txt"}),
         {},
         {}},
        {"repeated, and from a file with comments and CRLF",
         {"-o", m, "--exclude", "*.log", "--exclude-from", patterns.string()},
         "",
         0,
         Without({"\\Data\\run.log", "\\Data\\Logs\\old.log", "\\.git\\HEAD", "\\.git\\objects\\ab",
                  "\\.DS_Store", "\\Thumbs.db", "\\Data\\a.pak~"}),
         {"left out 6 entries"},
         {}},
        {"patterns from standard input",
         {"-o", m, "--exclude-from", "-"},
         "Thumbs.db\n",
         0,
         Without({"\\Thumbs.db"}),
         {},
         {}},
        {"everything left out: a warning, exit 1",
         {"-o", m, "--exclude", "*"},
         "",
         1,
         {},
         {"create: warning: " + client.string() +
          " holds no file to publish (the patterns leave out 6 entries); nothing was written"},
         {}},
        {"an unclosed set",
         {"-o", m, "--exclude", "Data/[ab"},
         "",
         2,
         {},
         {"create: --exclude Data/[ab: the '[' at character 6 is never closed"},
         {}},
        {"an empty pattern", {"-o", m, "--exclude", "/"}, "", 2, {}, {"an empty pattern"}, {}},
        {"a bad line in the file",
         {"-o", m, "--exclude-from", "-"},
         "ok\n\n[\n",
         2,
         {},
         {"--exclude-from standard input: line 3: the '['"},
         {}},
        {"no such pattern file",
         {"-o", m, "--exclude-from", (temp.Path() / "none").string()},
         "",
         2,
         {},
         {"none: No such file or directory"},
         {}},
        {"the smallest piece size",
         {"-o", m, "--piece-size", "64KiB"},
         "",
         0,
         kEverything,
         {},
         {"warning"}},
        {"the largest piece size",
         {"-o", m, "--piece-size", "256M"},
         "",
         0,
         kEverything,
         {},
         {"warning"}},
        {"a piece size that is no power of two",
         {"-o", m, "--piece-size", "100000"},
         "",
         0,
         kEverything,
         {"create: warning: --piece-size 100000 (100000 bytes) is not a power of two"},
         {}},
        {"a piece size too small",
         {"-o", m, "--piece-size", "63KiB"},
         "",
         2,
         {},
         {"--piece-size must be from 64KiB to 256MiB"},
         {}},
        {"a piece size too large",
         {"-o", m, "--piece-size", "257MiB"},
         "",
         2,
         {},
         {"--piece-size must be from 64KiB to 256MiB"},
         {}},
        {"quiet: no closing line", {"-o", m, "-q"}, "", 0, kEverything, {}, {"wrote"}},
        {"quiet still warns",
         {"--quiet", "-o", m, "--piece-size", "96K"},
         "",
         0,
         kEverything,
         {"not a power of two"},
         {"wrote"}},
        {"a flag takes no value",
         {"-o", m, "--dry-run=yes"},
         "",
         2,
         {},
         {"option --dry-run takes no value"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this, the manifest of an earlier row would still be there and break the rows
        // that expect none.
        fs::remove(manifest);
        const ToolResult result = Create(row.args, row.input);
        EXPECT_EQ(result.code, row.code) << result.err;
        // Messages belong on standard error even when a run succeeds, which leaves standard output
        // free for the manifest under "-o -".
        EXPECT_EQ(result.out, "");
        if (row.listed.empty()) {
            EXPECT_FALSE(fs::exists(manifest));
        } else {
            EXPECT_EQ(Names(ReadBytes(manifest)), row.listed);
        }
        for (const std::string& part : row.said) {
            // Only a part of the message is looked for, so a row can check the words that matter
            // to it and pass over the rest of the output.
            EXPECT_NE(result.err.find(part), std::string::npos) << part << "\n" << result.err;
        }
        for (const std::string& part : row.notSaid) {
            EXPECT_EQ(result.err.find(part), std::string::npos) << part << "\n" << result.err;
        }
    }
}

TEST_F(CreateOptionsTest, StandardOutputGetsTheManifestByteForByte) {
    const ToolResult toFile = Create({"-o", manifest.string(), "--exclude", ".git"});
    ASSERT_EQ(toFile.code, 0) << toFile.err;
    const ToolResult toOutput = Create({"-o", "-", "--exclude", ".git"});
    ASSERT_EQ(toOutput.code, 0) << toOutput.err;
    // Both runs use the same folder and exclusion, so the bytes must agree; a message mixed into
    // the output would show here.
    EXPECT_EQ(toOutput.out, ReadBytes(manifest));
    // Nine files are the eleven of the fixture less the two below .git.
    EXPECT_NE(toOutput.err.find("wrote standard output: 9 files"), std::string::npos)
        << toOutput.err;
    EXPECT_FALSE(fs::exists("-")) << "a file named '-' was written";

    // A manifest from standard input reads as the one on disk, and a
    // signature goes to standard output.
    const ToolResult shown = RunTool({"show", "-"}, {}, toOutput.out);
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, RunTool({"show", manifest.string()}).out);
    const fs::path key = temp.Path() / "publisher.pem";
    ASSERT_EQ(RunTool({"keygen", "-o", key.string()}).code, 0);
    const ToolResult signature = RunTool({"sign", "-", "--key", key.string()}, {}, toOutput.out);
    ASSERT_EQ(signature.code, 0) << signature.err;
    // Without -o the signature goes beside the manifest with ".sig" added to its name, and the
    // next line reads that file, so this run has to come first.
    ASSERT_EQ(RunTool({"sign", manifest.string(), "--key", key.string()}).code, 0);
    // The signatures of separate runs can be compared because the same key over the same bytes has
    // to give the same signature each time.
    EXPECT_EQ(signature.out, ReadBytes(manifest.string() + ".sig"));
    EXPECT_EQ(RunTool({"sign", manifest.string(), "--key", key.string(), "-o", "-"}).out,
              signature.out);
    // Keys never go to standard output.
    const ToolResult keyOut = RunTool({"keygen", "-o", "-"});
    EXPECT_EQ(keyOut.code, 2);
    EXPECT_EQ(keyOut.out, "");
}

TEST_F(CreateOptionsTest, DryRunPrintsTheListingOfTheManifestAndHashesNothing) {
    const ToolResult made = Create({"-o", manifest.string(), "--exclude", "*.log"});
    ASSERT_EQ(made.code, 0) << made.err;
    // The listing is taken while the manifest exists. The file is then removed, so that finding
    // none after the dry run proves that the dry run wrote none.
    const std::string shown = RunTool({"show", manifest.string()}).out;
    fs::remove(manifest);

    // Unreadable would stop hashing; the dry run reads nothing, so it passes.
    CFaultReader reader;
    // Every read through this reader is made to fail. The context keeps only its address, so the
    // reader has to outlive the RunTool call below.
    reader.failRead = [](auto&, int) { return true; };
    ToolContext context;
    context.reader = &reader;
    // The arguments are spelled out because Create() passes an empty context and has no way to
    // hand over the reader.
    const ToolResult dry = RunTool({"create", client.string(), "--base-url", kBase, "-o",
                                    manifest.string(), "--exclude", "*.log", "--dry-run"},
                                   context);
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, shown);
    EXPECT_FALSE(fs::exists(manifest));
    // The whole of standard error is compared, so this also fixes the order of the two lines and
    // shows that a dry run adds no "wrote" line.
    EXPECT_EQ(dry.err, "korvath-manifest: create: leaves out Data/Logs/old.log\n"
                       "korvath-manifest: create: leaves out Data/run.log\n");
    // No -o is given here, and -q silences even the lines about entries left out.
    EXPECT_EQ(RunTool({"create", client.string(), "--base-url", kBase, "--exclude", "*.log",
                       "--dry-run", "-q"})
                  .err,
              "");
}

TEST_F(CreateOptionsTest, AnExcludedEntryIsNotExaminedSoItCannotStopTheRun) {
    // The link leads to a folder outside client. The first run meets it and must end with 2; the
    // second leaves out .git, and with it the link, before looking at what is inside.
    fs::create_directory_symlink("/etc", client / ".git" / "elsewhere");
    EXPECT_EQ(Create({"-o", manifest.string()}).code, 2);
    const ToolResult kept = Create({"-o", manifest.string(), "--exclude", ".git"});
    EXPECT_EQ(kept.code, 0) << kept.err;
    // Only the two files below .git are gone from the list; the link itself never was in
    // kEverything.
    EXPECT_EQ(Names(ReadBytes(manifest)), Without({"\\.git\\HEAD", "\\.git\\objects\\ab"}));
}

// Needs neither the client folder nor MD5, so it stands outside the fixture. The whole output is
// compared, with its single newline at the end.
TEST(ToolVersion, PrintsTheNameAndTheVersion) {
    const ToolResult result = RunTool({"--version"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "korvath-manifest " KORVATH_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

// The rows pin down that '*', '?' and a negated set do not match '/', and that letter case counts.
// A ']' first in a set and a '-' last in it stand for themselves. "a*b*c" fits "aXbYbZc" when the
// stars take "X" and "YbZ", but not "aXbYbZ", where no c is left for the end. A lone "[" matches
// itself here, although create refuses an unclosed set before any matching.
TEST(ShellPattern, MatchesAsTheShellDoesWithinOneFolder) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } rows[] = {
        {"*", "anything", true},
        {"*", "", true},
        {"*", "a/b", false},
        {"*.log", "run.log", true},
        {"*.log", "run.log.1", false},
        {"*.log", ".log", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?", "a", true},
        {"?", "", false},
        {"?", "/", false},
        {"Data/*", "Data/a", true},
        {"Data/*", "Data/a/b", false},
        {"*/*", "Data/a", true},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[!a-c]x", "dx", true},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[!/]", "/", false},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"\\[x\\]", "[x]", true},
        {"[", "[", true},
        {"Thumbs.db", "thumbs.db", false},
        {"中*", "中文", true},
    };
    for (const auto& row : rows) {
        // The pattern comes first and the text second; swapped, rows such as "*" against
        // "anything" would fail.
        EXPECT_EQ(MatchesPattern(row.pattern, row.text), row.matches)
            << row.pattern << " on " << row.text;
    }
}

} // namespace
