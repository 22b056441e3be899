/*
 * Checks how ParseManifest turns a manifest text into a base URL and a list of file records, and
 * which texts it rejects, on which line and for what fault. Most texts come from SignManifest,
 * which puts a matching digest in front of the part it covers, so a faulty line is reached instead
 * of being hidden by a digest mismatch. The fixture binds MD5 around each of its tests and holds
 * the two outputs, baseUrl and files, which Parse clears before it hands them to ParseManifest.
 * The last test drives NextLine alone and needs no MD5.
 */
#include "manifest.h"
#include "manifest_builder.h"
#include "md5.h"
#include "text.h"
#include "windows_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kBase = "http://files.example.test/client";
// Stand for piece digests in expected values. They have the right length of 32 but are not hex
// digits, so the tests that accept them also pin that the parser takes the characters as they are.
const std::string P(32, 'P');
const std::string Q(32, 'Q');
const std::string R(32, 'R');
// Names Windows cannot hold reject a manifest only in the Windows build.
constexpr bool kWindowsBuild = KORVATH_WINDOWS_BUILD;

// The MD5 binding must be in place before a test body runs, because both signing a text and
// checking it need digests.
class Manifest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test goes on without MD5.
    void SetUp() override { ASSERT_EQ(LoadMd5(), 0); }
    void TearDown() override { ReleaseMd5(); }

    // Clears both outputs first, so what a test reads afterwards was stored by this call. That
    // matters for rejected texts, which can still leave a first line and some records behind.
    int Parse(const std::string& text) {
        baseUrl.clear();
        files.clear();
        return ParseManifest(TerminatedText(text), baseUrl, files);
    }

    std::u16string baseUrl;
    std::vector<FileRecord> files;
};

std::string U8(const std::u16string& text) {
    return Utf16ToUtf8(text);
}

// The lines after the digest of a manifest whose file lines are given.
std::string Rest(const std::string& fileLines, const std::string& lineEnd = "\r\n") {
    // The count is 2 whatever fileLines holds. Several tests pass one line or none and still
    // expect success, so the parser must not compare the count with the lines that follow.
    return ",2" + lineEnd + fileLines;
}

// Two files: one in two pieces of 512 and 100 bytes, the other in a single piece of 300. Other
// tests damage this text at computed offsets, so its first line must stay kBase followed by CR LF.
std::string WorkedExample() {
    return SignManifest(kBase, Rest("\\Binaries\\Game.exe,2,512," + P + ",100," + Q + "\r\n" +
                                    "\\Readme.txt,1,300," + R + "\r\n"));
}

TEST_F(Manifest, WorkedExampleFieldByField) {
    ASSERT_EQ(Parse(WorkedExample()), 0);
    EXPECT_EQ(U8(baseUrl), kBase);
    ASSERT_EQ(files.size(), 2u);

    EXPECT_EQ(U8(files[0].name), "\\Binaries\\Game.exe");
    // The line gives no total; it is the sum of the piece sizes, 512 + 100 = 612.
    EXPECT_EQ(files[0].size, 612u);
    ASSERT_EQ(files[0].pieces.size(), 2u);
    EXPECT_EQ(files[0].pieces[0].first, 0u);
    // Offsets are inclusive at both ends: a first piece of 512 bytes covers 0 to 511.
    EXPECT_EQ(files[0].pieces[0].last, 511u);
    EXPECT_EQ(U8(files[0].pieces[0].digest), P);
    // A piece starts where the one before it ended: 512, and with 100 bytes its last offset is 512
    // + 100 - 1 = 611.
    EXPECT_EQ(files[0].pieces[1].first, 512u);
    EXPECT_EQ(files[0].pieces[1].last, 611u);
    EXPECT_EQ(U8(files[0].pieces[1].digest), Q);

    EXPECT_EQ(U8(files[1].name), "\\Readme.txt");
    EXPECT_EQ(files[1].size, 300u);
    ASSERT_EQ(files[1].pieces.size(), 1u);
    EXPECT_EQ(files[1].pieces[0].first, 0u);
    EXPECT_EQ(files[1].pieces[0].last, 299u);
    EXPECT_EQ(U8(files[1].pieces[0].digest), R);
}

TEST_F(Manifest, EveryByteAfterTheDigestIsCoveredButNotTheFirstLine) {
    const std::string text = WorkedExample();
    // Skips the base URL, its CR LF and the 32 digest characters: 32 + 2 + 32 = 66, the offset of
    // the comma that opens the covered part.
    const size_t covered = kBase.size() + 2 + 32;
    for (size_t i = covered; i < text.size(); ++i) {
        std::string changed = text;
        // The text itself contains 'x', as in ".exe", so those bytes become 'y'; otherwise the
        // byte would stay the same and the parse would rightly succeed.
        changed[i] = changed[i] == 'x' ? 'y' : 'x';
        EXPECT_EQ(Parse(changed), -1) << "byte " << i << " changed";
    }
    std::string otherBase = text;
    // The old digest is kept on purpose. The text still parses, so a manifest can be moved to
    // another host without signing it again.
    otherBase.replace(0, kBase.size(), "http://mirror.example.test");
    ASSERT_EQ(Parse(otherBase), 0);
    EXPECT_EQ(U8(baseUrl), "http://mirror.example.test");
}

// Every fault rejects the whole manifest, even with a matching digest.
TEST_F(Manifest, FaultsReject) {
    const std::string D(32, 'D');
    const std::string good = WorkedExample();
    std::string lowercase = good;
    for (size_t i = kBase.size() + 2; i < kBase.size() + 2 + 32; ++i) {
        lowercase[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowercase[i])));
    }
    // A digest made of decimal digits alone would have no lowercase form, and the row would then
    // expect a valid manifest to fail.
    ASSERT_NE(lowercase, good) << "the digest must hold letters for this row";
    std::string wrongDigest = good;
    // Picks a character that differs from the present one, whichever it is, so the digest is
    // certain to be wrong.
    wrongDigest[kBase.size() + 2] = wrongDigest[kBase.size() + 2] == '0' ? '1' : '0';

    // Signs the faulty line, so the digest matches and the reported fault comes from the line
    // itself.
    auto signedLine = [](const std::string& line) {
        return SignManifest(kBase, Rest(line + "\r\n"));
    };
    struct Row {
        const char* fault;
        std::string text;
        uint32_t line;
        ListFault reason;
    };
    // Two rows mark the size limits. 4294967295 + 1 holds two numbers that each fit 32 bits, but
    // the sum of 4294967296 is FileTooLarge; the same value written as one number is already
    // BadFileLine. In the row without a comma, the digest is computed over the text from the
    // semicolon on, so only the separator is at fault.
    const std::vector<Row> rows = {
        {"empty text", "", 0, ListFault::Empty},
        {"no line end after the first line", kBase, 2, ListFault::BadDigestLine},
        {"fewer than 33 bytes after the first line", kBase + "\r\n" + Md5Text(","), 2,
         ListFault::BadDigestLine},
        {"no comma after the digest", kBase + "\r\n" + Md5Text(";2\r\n") + ";2\r\n", 2,
         ListFault::BadDigestLine},
        {"digest does not match", wrongDigest, 2, ListFault::DigestMismatch},
        {"digest in lowercase", lowercase, 2, ListFault::DigestMismatch},
        {"line 2 without a number", SignManifest(kBase, ",\r\n"), 2, ListFault::BadCountLine},
        {"line 2 with text instead of a number", SignManifest(kBase, ",two\r\n"), 2,
         ListFault::BadCountLine},
        {"line 2 with a signed number", SignManifest(kBase, ",-2\r\n"), 2, ListFault::BadCountLine},
        {"file line without a comma", signedLine("\\Readme.txt"), 3, ListFault::BadFileLine},
        {"name with a component of two dots", signedLine("\\..\\x.txt,1,3," + D), 3,
         ListFault::UnsafeName},
        {"name with two dots inside", signedLine("\\a\\..\\b.txt,1,3," + D), 3,
         ListFault::UnsafeName},
        {"name with two dots between slashes", signedLine("/a/../b.txt,1,3," + D), 3,
         ListFault::UnsafeName},
        {"name ending in two dots", signedLine("\\a\\..,1,3," + D), 3, ListFault::UnsafeName},
        {"name with a colon", signedLine("\\C:\\x.txt,1,3," + D), 3, ListFault::UnsafeName},
        {"name with two leading backslashes", signedLine("\\\\server\\x.txt,1,3," + D), 3,
         ListFault::UnsafeName},
        {"name with two leading slashes", signedLine("//server/x.txt,1,3," + D), 3,
         ListFault::UnsafeName},
        {"name with mixed leading separators", signedLine("\\/x.txt,1,3," + D), 3,
         ListFault::UnsafeName},
        {"name without a leading separator", signedLine("x.txt,1,3," + D), 3,
         ListFault::UnsafeName},
        {"empty name", signedLine(",1,3," + D), 3, ListFault::UnsafeName},
        {"name of the folder itself", signedLine("\\,0"), 3, ListFault::UnsafeName},
        {"name of the folder itself, with pieces", signedLine("\\,1,3," + D), 3,
         ListFault::UnsafeName},
        {"name ending in a backslash", signedLine("\\dir\\,1,3," + D), 3, ListFault::UnsafeName},
        {"name ending in a slash", signedLine("/dir/,0"), 3, ListFault::UnsafeName},
        {"name ending in one dot", signedLine("\\dir\\.,1,3," + D), 3, ListFault::UnsafeName},
        {"name of one dot", signedLine("\\.,0"), 3, ListFault::UnsafeName},
        {"piece count not a number", signedLine("\\a.txt,x,3," + D), 3, ListFault::BadFileLine},
        {"fewer pieces than the count", signedLine("\\a.txt,2,3," + D), 3, ListFault::BadFileLine},
        {"size not a number", signedLine("\\a.txt,1,x," + D), 3, ListFault::BadFileLine},
        {"fewer than 32 digest characters", signedLine("\\a.txt,1,3," + D.substr(1)), 3,
         ListFault::BadFileLine},
        {"line ends after a count other than 0", signedLine("\\a.txt,1"), 3,
         ListFault::BadFileLine},
        {"line ends after the comma of a piece", signedLine("\\a.txt,1,"), 3,
         ListFault::BadFileLine},
        {"line ends after a piece size", signedLine("\\a.txt,1,3"), 3, ListFault::BadFileLine},
        {"file of 4 GiB", signedLine("\\a.txt,2,4294967295," + D + ",1," + D), 3,
         ListFault::FileTooLarge},
        {"number beyond 32 bits", signedLine("\\a.txt,1,4294967296," + D), 3,
         ListFault::BadFileLine},
        {"second file line malformed", signedLine("\\a.txt,1,3," + D + "\r\n\\b.txt,1"), 4,
         ListFault::BadFileLine},
        {"base URL with a fragment", SignManifest(kBase + "#top", Rest("")), 1,
         ListFault::BadBaseUrl},
        {"base URL with a lone '%'", SignManifest(kBase + "/100%", Rest("")), 1,
         ListFault::BadBaseUrl},
        {"base URL with '%' and one hex digit", SignManifest(kBase + "%4", Rest("")), 1,
         ListFault::BadBaseUrl},
        {"base URL with '%' and no hex digits", SignManifest(kBase + "%zz", Rest("")), 1,
         ListFault::BadBaseUrl},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        ListDamage damage;
        // Called directly because Parse has no way to pass the damage. The outputs are not cleared
        // between rows, so only the damage and the result may be checked here.
        EXPECT_EQ(ParseManifest(TerminatedText(row.text), baseUrl, files, &damage), -1);
        EXPECT_EQ(damage.line, row.line);
        EXPECT_EQ(damage.fault, row.reason);
    }
    // Starts out holding a fault, so the checks below show that a successful parse resets it and a
    // caller can reuse the same object.
    ListDamage cleared{2, ListFault::DigestMismatch};
    ASSERT_EQ(ParseManifest(TerminatedText(good), baseUrl, files, &cleared), 0);
    EXPECT_EQ(cleared.line, 0u);
    EXPECT_EQ(cleared.fault, ListFault::None);
    ASSERT_EQ(Parse(good), 0);
}

TEST_F(Manifest, NamesThatStayInsideTheFolderAreKept) {
    const std::string D(32, 'D');
    // Two dots are refused only as a whole component. Here they are part of a longer one, as in
    // "a..b", "..x" or "...", and a single dot is accepted when another component follows it.
    for (const std::string name : {"\\a\\...\\b.txt", "\\a..b", "/data/x.bin", "\\.\\x",
                                   "\\..x\\y..", "\\a\\.x", "\\客户端\\数据 #1%.pak"}) {
        if (kWindowsBuild && !FitsWindows(Utf8ToUtf16(name))) {
            continue; // a trailing dot: the table below
        }
        ASSERT_EQ(Parse(SignManifest(kBase, Rest(name + ",1,3," + D + "\r\n"))), 0) << name;
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(U8(files[0].name), name);
    }
}

// Device names with any extension, a trailing dot or space in any component,
// the characters <>"|?* and control characters cannot be Windows names (a
// colon is refused everywhere). There a manifest holding one is rejected; on
// Linux it is kept.
TEST_F(Manifest, NamesWindowsCannotHoldRejectTheManifestOnWindowsOnly) {
    struct Row {
        const char* name;
        bool fits;
    };
    // Device names count with any letter case, with extensions, with a space before the extension
    // and as a folder, but not as an extension or a part of a longer name; COM0 and COM10 are
    // ordinary names. The control character rows go on with 'z' because a hex escape takes in
    // every hex digit after it: with a 'b' there, "\x01b" would be the single character 0x1B.
    const Row rows[] = {
        {"\\CON", false},
        {"\\con.txt", false},
        {"\\Data\\nul.tar.gz", false},
        {"\\aux", false},
        {"\\Prn.log", false},
        {"\\COM1", false},
        {"\\com9.dat", false},
        {"\\LPT1", false},
        {"\\lpt9.bin", false},
        {"\\CON .txt", false},
        {"\\NUL\\a.txt", false},
        {"\\COM0", true},
        {"\\COM10", true},
        {"\\LPT", true},
        {"\\CONSOLE", true},
        {"\\con_x.txt", true},
        {"\\x.con", true},
        {"\\a.\\b", false},
        {"\\a\\b.", false},
        {"\\a \\b", false},
        {"\\a\\b ", false},
        {"\\ a", true},
        {"\\.a", true},
        {"\\a\\.\\b", true},
        {"\\a<b", false},
        {"\\a>b", false},
        {"\\a\"b", false},
        {"\\a|b", false},
        {"\\a?b", false},
        {"\\a*b", false},
        {"\\a\tb", false},
        {"\\a\x01z", false},
        {"\\a\x1fz", false},
        {"\\客户端\\数据 #1%.pak", true},
    };
    const std::string D(32, 'D');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // FitsWindows gives the same answer in every build, so the rule itself is tested on Linux
        // too; only its effect on the parse differs.
        EXPECT_EQ(FitsWindows(Utf8ToUtf16(row.name)), row.fits);
        // On Linux this is 0 for every row; on Windows a row such as "\CON" gives -1.
        const int expected = kWindowsBuild && !row.fits ? -1 : 0;
        EXPECT_EQ(Parse(SignManifest(kBase, Rest(std::string(row.name) + ",1,3," + D + "\r\n"))),
                  expected);
    }
}

TEST_F(Manifest, BaseUrlsWithWholeEscapesAreKept) {
    // A '%' must be followed by two hex digits, in either case. The URL is stored undecoded, so
    // "%20" stays three characters.
    for (const std::string& base : {kBase + "/%41%2f%C3%A9", kBase + "/a%20b", kBase + "/100%25"}) {
        ASSERT_EQ(Parse(SignManifest(base, Rest(""))), 0) << base;
        EXPECT_EQ(U8(baseUrl), base);
    }
}

TEST_F(Manifest, FirstLineIsStoredEvenWhenRejected) {
    EXPECT_EQ(Parse("http://例子.test/base\r\nnot a manifest"), -1);
    EXPECT_EQ(U8(baseUrl), "http://例子.test/base");
    // Without a line end the whole text counts as the first line.
    EXPECT_EQ(Parse("no line end at all"), -1);
    EXPECT_EQ(U8(baseUrl), "no line end at all");
    // Records parsed before the fault stay in the list.
    const std::string D(32, 'D');
    // The second file line has no comma, so parsing stops there with one record stored. Callers
    // must go by the result and not by whether the list holds something.
    EXPECT_EQ(Parse(SignManifest(kBase, Rest("\\a.txt,1,3," + D + "\r\n\\b.txt\r\n"))), -1);
    EXPECT_EQ(U8(baseUrl), kBase);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(U8(files[0].name), "\\a.txt");
}

TEST_F(Manifest, TextLongerThanTheCapIsRejectedAfterStoringTheFirstLine) {
    // Valid manifests of a given length: the padding follows an empty line.
    auto padded = [](size_t length) {
        std::string rest = ",0\r\n\r\n";
        // Fills up to exactly the wanted total by taking off the base URL, its CR LF and the 32
        // digest characters. The padding is covered by the digest but not read as a file line,
        // because the empty line before it ends the list.
        rest.resize(length - kBase.size() - 2 - 32, 'x');
        return SignManifest(kBase, rest);
    };
    // The cap is inclusive: a text of exactly kManifestMaxBytes parses, and one byte more is
    // TooLong.
    EXPECT_EQ(Parse(padded(kManifestMaxBytes)), 0);
    ListDamage damage;
    EXPECT_EQ(ParseManifest(TerminatedText(padded(kManifestMaxBytes + 1)), baseUrl, files, &damage),
              -1);
    EXPECT_EQ(U8(baseUrl), kBase);
    EXPECT_EQ(damage.fault, ListFault::TooLong);
}

TEST_F(Manifest, LineEndVariants) {
    const std::string D(32, 'D');
    struct Row {
        const char* variant;
        std::string text;
        std::vector<std::string> names;
    };
    const std::string lines = "\\a.txt,1,3," + D;
    // A lone carriage return does not end a line, and text after the last digest or after the
    // count is ignored. An empty line ends the file list, so the malformed lines behind it do no
    // harm. The check after the loop picks a row by its index, so a row inserted before that one
    // shifts it.
    const std::vector<Row> rows = {
        {"LF", SignManifest(kBase, ",1\n" + lines + "\n", "\n"), {"\\a.txt"}},
        {"CRLF", SignManifest(kBase, ",1\r\n" + lines + "\r\n"), {"\\a.txt"}},
        {"no final line end", SignManifest(kBase, ",1\r\n" + lines), {"\\a.txt"}},
        {"lone CR kept in the name",
         SignManifest(kBase, ",1\r\n\\a\rb.txt,1,3," + D + "\r\n"),
         {"\\a\rb.txt"}},
        {"text after the last digest",
         SignManifest(kBase, ",1\r\n" + lines + ",junk\r\n"),
         {"\\a.txt"}},
        {"text after the file count",
         SignManifest(kBase, ",1 files\r\n" + lines + "\r\n"),
         {"\\a.txt"}},
        {"lines after an empty line",
         SignManifest(kBase, ",2\r\n" + lines + "\r\n\r\n\\b.txt\r\n"),
         {"\\a.txt"}},
        {"no file lines", SignManifest(kBase, ",0"), {}},
        {"empty line right after line 2", SignManifest(kBase, ",0\r\n\r\n\\a.txt,x\r\n"), {}},
    };
    for (const Row& row : rows) {
        if (kWindowsBuild && std::any_of(row.names.begin(), row.names.end(), [](const auto& name) {
                return !FitsWindows(Utf8ToUtf16(name));
            })) {
            EXPECT_EQ(Parse(row.text), -1) << row.variant; // a control character in a name
            continue;
        }
        ASSERT_EQ(Parse(row.text), 0) << row.variant;
        EXPECT_EQ(U8(baseUrl), kBase) << row.variant;
        std::vector<std::string> names;
        for (const FileRecord& file : files) {
            names.push_back(U8(file.name));
        }
        // Comparing whole lists also catches extra records and a wrong order.
        EXPECT_EQ(names, row.names) << row.variant;
    }
    // The ignored lines after the empty line are still covered by the digest.
    std::string text = rows[6].text;
    // Four bytes from the end is the 'x' of "\b.txt", before the last 't' and the CR LF. That line
    // is never parsed, so only the digest can notice the change.
    text[text.size() - 4] = 'X';
    EXPECT_EQ(Parse(text), -1);
    // A carriage return ending the first line goes with its line feed; a second stays.
    ASSERT_EQ(Parse(SignManifest(kBase + "\r", ",0\r\n")), 0);
    EXPECT_EQ(U8(baseUrl), kBase + "\r");
}

TEST_F(Manifest, EmptyFilesAndEmptyPieces) {
    const std::string D(32, 'D');
    const std::string E(32, 'E');
    // The pieces of gap.bin hold 5, 0 and 2 bytes, with the empty one in the middle to show that
    // offsets carry on across it.
    ASSERT_EQ(Parse(SignManifest(kBase, Rest("\\none.txt,0\r\n\\gap.bin,3,5," + D + ",0," + E +
                                             ",2," + D + "\r\n"))),
              0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size, 0u);
    // A count of 0 needs nothing after it and gives a record without pieces, so code that walks
    // the files must not expect a first piece.
    EXPECT_TRUE(files[0].pieces.empty());
    ASSERT_EQ(files[1].pieces.size(), 3u);
    EXPECT_EQ(files[1].pieces[1].first, 5u);
    // With inclusive offsets an empty piece ends one before it starts: first 5, last 4. The next
    // piece starts at 5 again.
    EXPECT_EQ(files[1].pieces[1].last, 4u);
    EXPECT_EQ(PieceLength(files[1].pieces[1]), 0u);
    EXPECT_EQ(files[1].pieces[2].first, 5u);
    EXPECT_EQ(files[1].pieces[2].last, 6u);
    EXPECT_EQ(files[1].size, 7u);
    EXPECT_EQ(U8(files[1].pieces[1].digest), E);
}

TEST_F(Manifest, BuiltManifestRoundTrips) {
    // The first file has pieces of 1000 and 24 bytes, 1024 in all. The second piece is all zero
    // bytes, which must be counted and hashed by length and not end at the first zero.
    const std::vector<TestFile> client = {
        {"\\Data\\one.bin", {std::string(1000, 'a'), std::string(24, '\0')}},
        {"\\Data\\中文 #2.txt", {"hello"}},
    };
    ASSERT_EQ(Parse(BuildManifest(kBase, client)), 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size, 1024u);
    // The digest belongs to the piece's own bytes, not to the whole file.
    EXPECT_EQ(U8(files[0].pieces[1].digest), Md5Text(std::string(24, '\0')));
    EXPECT_EQ(U8(files[1].name), "\\Data\\中文 #2.txt");
}

TEST(NextLine, SplitsOnLineFeedsAndDropsOneCarriageReturn) {
    // Holds the cases in order: an empty first line, CR LF, a bare line feed, a carriage return
    // inside a line, an empty line ended by CR LF, and a last line without a line feed, whose two
    // carriage returns both stay.
    std::u16string text = u"\na\r\nb\nc\rd\n\r\n\r\re";
    char16_t* cursor = text.data();
    std::vector<std::u16string> lines;
    // NextLine moves the cursor itself, and the loop relies on that to end. An empty line comes
    // back as a pointer to an empty string, not as null, so it does not stop the loop.
    while (const char16_t* line = NextLine(cursor)) {
        lines.emplace_back(line);
    }
    const std::vector<std::u16string> expected = {u"", u"a", u"b", u"c\rd", u"", u"\r\re"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(*cursor, u'\0');
    // At the end the cursor rests on the terminator, and asking again gives null, not one more
    // empty line.
    EXPECT_EQ(NextLine(cursor), nullptr);
}

} // namespace
