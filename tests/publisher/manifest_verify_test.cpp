// korvath-manifest verify and show: the downloader's parser and check over a
// real folder, and what they report.

#include "download_test_support.h"
#include "manifest_builder.h"
#include "temp_dir.h"
#include "test_keys.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Goes into the manifest through create, and the show test expects it back on the first line of
// the output.
const std::string kBase = "http://cdn.example.test/client";

// A client of three files in 4-byte pieces, its manifest beside it.
class VerifyTest : public ::testing::Test {
protected:
    // With pieces of 4 bytes, Game.exe (10 bytes) has three pieces of 4, 4 and 2, a.pak (8) has
    // two, Readme.txt (2) has one and Empty.txt has none. The totals the tests expect, 4 files, 6
    // pieces and 20 bytes, follow from these contents, so a change here changes the expected texts
    // below.
    void SetUp() override {
        PutFile(client / "Binaries" / "Game.exe", "0123456789");
        PutFile(client / "Data" / "a.pak", "abcdefgh");
        PutFile(client / "Readme.txt", "hi");
        PutFile(client / "Empty.txt", "");
        ToolContext tinyPieces;
        // Lowered to 1 so that the piece size of 4 is not below the minimum.
        tinyPieces.minPieceSize = 1;
        const ToolResult made = RunTool({"create", client.string(), "--base-url", kBase,
                                         "--piece-size", "4", "-o", manifest.string()},
                                        tinyPieces);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // manifest that was not made.
        ASSERT_EQ(made.code, 0) << made.err;
    }

    // Runs verify on the fixture's folder and manifest. The extra arguments go after the two
    // positional ones, and each call gets a new context that points at the fixture's clock.
    ToolResult Verify(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"verify", client.string(), manifest.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolContext context;
        context.clock = &clock;
        return RunTool(args, context);
    }

    // Must stay ahead of client and manifest: members are initialised in the order of declaration,
    // and both paths are built from temp.Path().
    CTempDir temp;
    fs::path client = temp.Path() / "client";
    fs::path manifest = temp.Path() / "Current.txt";
    CFakeClock clock{1000};
};

TEST_F(VerifyTest, AnIntactFolderPasses) {
    const ToolResult result = Verify();
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // The summary goes to the error stream, so standard output holds nothing but findings and is
    // empty for an intact folder.
    EXPECT_EQ(result.err, "korvath-manifest: verify: all 4 files intact (20 B)\n");
}

// Covers the three kinds of finding in one run, one kind of harm to each file, so that every file
// of the client needs work.
TEST_F(VerifyTest, ListsEveryPieceTheDownloaderWouldFetch) {
    PutFile(client / "Binaries" / "Game.exe", "012345678X"); // the last piece damaged
    PutFile(client / "Data" / "a.pak", "abcdef");            // ends inside the second piece
    fs::remove(client / "Readme.txt");                       // missing
    PutFile(client / "Empty.txt", "extra");                  // longer than its size of 0
    const ToolResult result = Verify();
    EXPECT_EQ(result.code, 1) << result.err;
    // The columns are the kind, the offset, the length and the name. Game.exe's last piece starts
    // at 8 and has 2 bytes. a.pak now has 6 bytes, which cuts its second piece (4 to 8) short, so
    // that whole piece is reported and not just the 2 absent bytes. For surplus the numbers are
    // the manifest's size and the bytes past it.
    EXPECT_EQ(result.out, "damaged\t8\t2\t\\Binaries\\Game.exe\n"
                          "missing\t4\t4\t\\Data\\a.pak\n"
                          "surplus\t0\t5\t\\Empty.txt\n"
                          "missing\t0\t2\t\\Readme.txt\n");
    // The 8 bytes are 2 + 4 + 2 from the damaged and missing pieces. The 5 surplus bytes are not a
    // piece to fetch: they count neither in the 3 pieces nor in the 8 B, yet Empty.txt is among
    // the 4 files that need work.
    EXPECT_EQ(result.err,
              "korvath-manifest: verify: 3 pieces (8 B) damaged or missing; 4 of 4 files need "
              "work\n");
}

// Exit code 2 means that the check could not be made, as opposed to 1 for a folder that was
// checked and needs work.
TEST_F(VerifyTest, ErrorsAreExitCode2) {
    std::string text = ReadBytes(manifest);
    const fs::path broken = temp.Path() / "Broken.txt";
    // Flipping one bit changes the content but not the length of the text.
    text[text.size() - 3] ^= 1; // a digest character: the manifest's MD5 no longer holds
    WriteBytes(broken, text);
    const fs::path folderInPlace = client / "Data" / "a.pak";
    // Each row has the arguments, a step that prepares the disk just before the run, and a part of
    // the message that the error stream must contain. RunTool gets no input here, so the rows that
    // name "-" read an empty standard input.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> arrange;
        std::string message;
    } rows[] = {
        {"rejected manifest",
         {"verify", client.string(), broken.string()},
         [] {},
         "Broken.txt: the downloader rejects it"},
        {"no manifest",
         {"verify", client.string(), (temp.Path() / "absent.txt").string()},
         [] {},
         "absent.txt: No such file or directory"},
        {"no folder",
         {"verify", (temp.Path() / "absent").string(), manifest.string()},
         [] {},
         "absent: no such folder"},
        {"a file for the folder",
         {"verify", (client / "Readme.txt").string(), manifest.string()},
         [] {},
         "Readme.txt: not a folder"},
        {"a manifest from empty input",
         {"verify", client.string(), "--manifest", "-"},
         [] {},
         "standard input: the downloader rejects it"},
        {"a signature for standard input",
         {"verify", client.string(), "--manifest", "-", "--key", "k.pem"},
         [] {},
         "name its signature with --signature"},
        {"a folder where a file should be",
         {"verify", client.string(), manifest.string()},
         [&] {
             // Nothing puts the file back, so rows after this one find a folder in its place. The
             // one that follows is refused for its arguments and does not depend on it; a new row
             // that needs the intact client belongs above.
             fs::remove(folderInPlace);
             fs::create_directory(folderInPlace);
         },
         "verify: \\Data\\a.pak: is a folder where the manifest has a file"},
        {"one argument", {"verify", client.string()}, [] {}, "give CLIENT_FOLDER and MANIFEST"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        ToolContext context;
        context.clock = &clock;
        const ToolResult result = RunTool(row.args, context);
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        // An error leaves standard output empty, so a script reading it cannot take a partial list
        // for a result.
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(VerifyTest, TheManifestAndItsSignatureMayComeFromStandardInput) {
    // Same length as the original "hi", so the piece is reported as damaged and not as missing.
    PutFile(client / "Readme.txt", "HI");
    const std::string expected = "damaged\t0\t2\t\\Readme.txt\n";
    // One context serves all the runs below: RunTool takes it by value and sets the streams in its
    // own copy.
    ToolContext context;
    context.clock = &clock;
    const ToolResult named =
        RunTool({"verify", client.string(), "--manifest", manifest.string()}, context);
    EXPECT_EQ(named.code, 1) << named.err;
    EXPECT_EQ(named.out, expected);
    const ToolResult piped =
        RunTool({"verify", client.string(), "--manifest", "-"}, context, ReadBytes(manifest));
    EXPECT_EQ(piped.code, 1) << piped.err;
    EXPECT_EQ(piped.out, expected);
    // Here "-" stands in the manifest's positional place. The -q option silences the summary but
    // leaves the findings and the exit code as they are.
    const ToolResult quiet =
        RunTool({"verify", client.string(), "-", "-q"}, context, ReadBytes(manifest));
    EXPECT_EQ(quiet.code, 1) << quiet.err;
    EXPECT_EQ(quiet.out, expected);
    EXPECT_EQ(quiet.err, "");

    // Standard input has no file name from which a signature's name could be formed, so the
    // signature lies under an unrelated name and is passed with --signature.
    const TestKeyPair publisher = MakeTestKeyPair();
    const fs::path signature = temp.Path() / "elsewhere.sig";
    WriteBytes(signature,
               Base64Text(SignTestBytes(publisher.privatePem, ReadBytes(manifest))) + "\n");
    const ToolResult signedInput = RunTool({"verify", client.string(), "--manifest", "-", "--key",
                                            publisher.publicPem, "--signature", signature.string()},
                                           context, ReadBytes(manifest));
    // Still 1 and not 0: after the signature verifies, the folder is checked as before and
    // Readme.txt is found damaged.
    EXPECT_EQ(signedInput.code, 1) << signedInput.err;
    EXPECT_NE(signedInput.err.find("elsewhere.sig: the signature verifies"), std::string::npos)
        << signedInput.err;
    // The same manifest and signature with the public key of another pair: the code is 2, not the
    // 1 that the damaged file alone would give.
    EXPECT_EQ(RunTool({"verify", client.string(), "--manifest", "-", "--key",
                       MakeTestKeyPair().publicPem, "--signature", signature.string()},
                      context, ReadBytes(manifest))
                  .code,
              2);
}

TEST_F(VerifyTest, WithAKeyTheSignatureIsCheckedFirst) {
    const TestKeyPair publisher = MakeTestKeyPair();
    const fs::path publicKey = temp.Path() / "publisher.pub.pem";
    WriteBytes(publicKey, publisher.publicPem);
    // The name verify looks for when no --signature is given: the manifest's whole name with .sig
    // added.
    const std::string sig = manifest.string() + ".sig";

    // Has to run before the signature is written below, since it expects the error for an absent
    // one.
    EXPECT_NE(Verify({"--key", publicKey.string()}).err.find("Current.txt.sig: No such file"),
              std::string::npos);

    WriteBytes(sig, Base64Text(SignTestBytes(publisher.privatePem, ReadBytes(manifest))) + "\n");
    ToolResult result = Verify({"--key", publicKey.string()});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find("Current.txt.sig: the signature verifies"), std::string::npos);
    // The key may also be given as its text, as the downloader's setting allows.
    EXPECT_EQ(Verify({"--key", publisher.publicPem}).code, 0);

    // The signature file is still the publisher's; just the key differs.
    result = Verify({"--key", MakeTestKeyPair().publicPem});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("the signature does not verify"), std::string::npos) << result.err;
}

TEST_F(VerifyTest, ShowListsFilesSizesAndPieceCounts) {
    const ToolResult result = RunTool({"show", manifest.string()});
    EXPECT_EQ(result.code, 0) << result.err;
    // A file's last piece may be short, so 10 bytes in pieces of 4 make 3 pieces, and an empty
    // file has 0.
    EXPECT_EQ(result.out, "base URL: " + kBase +
                              "\n"
                              "        size\tpieces\tname\n"
                              "          10\t     3\t\\Binaries\\Game.exe\n"
                              "           8\t     2\t\\Data\\a.pak\n"
                              "           0\t     0\t\\Empty.txt\n"
                              "           2\t     1\t\\Readme.txt\n"
                              "4 files, 6 pieces, 20 bytes (20 B)\n");
    // From standard input the same.
    EXPECT_EQ(RunTool({"show", "-"}, {}, ReadBytes(manifest)).out, result.out);

    std::string text = ReadBytes(manifest);
    // Puts a stray character before a.pak's name. The manifest is overwritten with this text, so
    // the checks of the valid one have to come first.
    text.insert(text.find("\\Data"), "x");
    WriteBytes(manifest, text);
    const ToolResult rejected = RunTool({"show", manifest.string()});
    EXPECT_EQ(rejected.code, 2);
    EXPECT_NE(rejected.err.find("the downloader rejects it"), std::string::npos);
    // The manifest is rejected before anything of it is printed.
    EXPECT_EQ(rejected.out, "");
}

// A terminal acts on such characters: ESC ]0; up to BEL sets the window title, and ESC [2J clears
// the screen. The output must carry them as visible text.
TEST(HostileManifest, ControlCharactersInNamesAreShownEscaped) {
    if (KORVATH_WINDOWS_BUILD) {
        GTEST_SKIP() << "Windows rejects a manifest whose names hold control characters";
    }
    CTempDir temp;
    const fs::path manifest = temp.Path() / "Current.txt";
    WriteBytes(manifest, BuildManifest("http://x/\x1b]0;title\x07", {{"\\a\x1b[2J\tb", {"x"}}}));
    const ToolResult shown = RunTool({"show", manifest.string()});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("base URL: http://x/\\x1B]0;title\\x07\n"), std::string::npos)
        << shown.out;
    // The tab in the name is escaped too, as \x09 followed by the name's own b; printed raw it
    // would look like the separator between columns.
    EXPECT_NE(shown.out.find("\t\\a\\x1B[2J\\x09b\n"), std::string::npos) << shown.out;

    // An empty client folder, so the file's single 1-byte piece is reported as missing and verify
    // has to print the name as well.
    fs::create_directory(temp.Path() / "client");
    const ToolResult verified =
        RunTool({"verify", (temp.Path() / "client").string(), manifest.string()});
    EXPECT_EQ(verified.code, 1) << verified.err;
    EXPECT_EQ(verified.out, "missing\t0\t1\t\\a\\x1B[2J\\x09b\n");
}

} // namespace
