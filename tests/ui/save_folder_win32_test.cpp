/*
 * Checks the same folder functions with Windows paths: drive letters, network shares, both
 * separators and the registry value that remembers the folder. The fixture swaps the process's
 * HKEY_CURRENT_USER for a private key before a test body runs, so reads and writes through that
 * root land there, while the tests inspect the same key through its own handle. Tests that enter a
 * temporary folder rely on TearDown to leave it before it is deleted. The path functions are
 * checked by tables, and the drive list against the system's own calls.
 */
#include "folder_system.h"
#include "save_folder.h"
#include "temp_dir.h"
#include "text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Works because wchar_t is 16 bits wide on Windows. The pointer leads into the string's own
// buffer, so it is good only while that string lives unchanged.
const wchar_t* W(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string Narrow(const std::u16string& text) {
    return Utf16ToUtf8(text);
}

std::u16string CurrentFolder() {
    // Zeroed so that a call that writes nothing yields an empty string and not leftover memory.
    std::array<wchar_t, 1024> folder{};
    ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    return std::u16string(reinterpret_cast<const char16_t*>(folder.data()));
}

// The test's own HKEY_CURRENT_USER: a fresh key that the process sees in the
// user's hive's place, so no other program's remembered folder is read or
// overwritten, and removed again afterwards.
class CPrivateUserHive {
public:
    CPrivateUserHive() {
        // The process id and tick count keep test programs that run at the same time, or one after
        // another, from sharing a key.
        name = L"Software\\KorvathUiTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(::GetTickCount64());
        // The key is created while HKEY_CURRENT_USER still means the real hive, and the override
        // is tried only if that worked. One flag therefore tells whether both steps succeeded.
        created =
            ::RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &hive, nullptr) == ERROR_SUCCESS &&
            ::RegOverridePredefKey(HKEY_CURRENT_USER, hive) == ERROR_SUCCESS;
    }
    // The override is lifted first; otherwise the last call would look for the name inside the
    // private key and not in the real hive. The tree is emptied before that call because
    // RegDeleteKeyW does not delete a key that has subkeys.
    ~CPrivateUserHive() {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (hive) {
            ::RegDeleteTreeW(hive, nullptr);
            ::RegCloseKey(hive);
            ::RegDeleteKeyW(HKEY_CURRENT_USER, name.c_str());
        }
    }
    // A copy would lift the override early and close the same handle a second time.
    CPrivateUserHive(const CPrivateUserHive&) = delete;
    CPrivateUserHive& operator=(const CPrivateUserHive&) = delete;

    bool created = false;
    // Stays null when creation fails, which tells the destructor that there is nothing to delete.
    // Tests use it to reach the key without going through HKEY_CURRENT_USER.
    HKEY hive = nullptr;

private:
    std::wstring name;
};

class RememberedFolder : public ::testing::Test {
protected:
    // If the override is not in place the test ends before its body, so the user's own remembered
    // folder is not touched.
    void SetUp() override { ASSERT_TRUE(hive.created); }
    // The temporary folders go afterwards; a current folder cannot be removed.
    void TearDown() override { ::SetCurrentDirectoryW(W(startFolder)); }

    // Stores the value as raw bytes of a type, beside the code under test.
    void Store(DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        // Opens the key if an earlier row has made it already, so Store can be called again and
        // again. A failed assertion here returns from Store alone; the calling test goes on.
        ASSERT_EQ(::RegCreateKeyExW(hive.hive, L"SOFTWARE\\Brimlo\\Korvath", 0, nullptr, 0,
                                    KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(
            ::RegSetValueExW(key, L"download", 0, type, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    // The size is in bytes: "C:\Games" has 8 units, so 18 bytes are stored with the terminator and
    // 16 without.
    void StoreText(DWORD type, const std::u16string& text, bool terminated = true) {
        Store(type, text.c_str(),
              static_cast<DWORD>((text.size() + (terminated ? 1 : 0)) * sizeof(char16_t)));
    }

    // Read while the fixture is constructed, before a test can change the current folder.
    const std::u16string startFolder = CurrentFolder();
    CPrivateUserHive hive;
    CTempDir saves;
};

TEST_F(RememberedFolder, WrittenAsTextWithItsTerminatorUnderTheUsersKey) {
    // The shorter path comes second, so that anything left over from the longer one would show: 8
    // units and a terminator must be stored as 18 bytes.
    for (const std::u16string& folder :
         {std::u16string(u"D:\\游戏\\Korvath客户端"), std::u16string(u"C:\\Games")}) {
        WriteRememberedFolder(folder);
        // Read back from the hive's own handle: the value sits at the key's
        // path below the user's root, nowhere else.
        DWORD type = REG_NONE;
        std::array<wchar_t, 64> data{};
        // Goes in as the buffer's size in bytes, not in units, and comes back as the size of the
        // data.
        DWORD bytes = sizeof(data);
        ASSERT_EQ(::RegGetValueW(hive.hive, L"SOFTWARE\\Brimlo\\Korvath", L"download",
                                 RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &bytes),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(bytes, (folder.size() + 1) * sizeof(char16_t));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), folder);
        EXPECT_EQ(ReadRememberedFolder(), folder);
    }
}

TEST_F(RememberedFolder, ValuesReadAsStoredOrAsNothing) {
    // The hive is new for each test, so at this point even the key is missing.
    EXPECT_EQ(ReadRememberedFolder(), std::nullopt) << "no key";
    const DWORD number = 7;
    Store(REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(ReadRememberedFolder(), std::nullopt) << "a number";

    const std::u16string longest(258, u'd');
    // A non-empty text must have a terminator within its stored bytes, yet a value of no bytes at
    // all reads as an empty text. A 0 inside ends the text early: "C:\a", 0, "b" reads as "C:\a".
    // The limit is 258 units without the terminator, so 518 stored bytes are accepted and 520 are
    // not.
    struct Row {
        const char* what;
        DWORD type;
        std::u16string text;
        DWORD extraBytes; // after the text and its terminator
        bool terminated;
        std::optional<std::u16string> read;
    } rows[] = {
        {"text", REG_SZ, u"C:\\Games", 0, true, u"C:\\Games"},
        {"expandable, taken literally", REG_EXPAND_SZ, u"%TEMP%\\x", 0, true, u"%TEMP%\\x"},
        {"no terminator", REG_SZ, u"C:\\Games", 0, false, std::nullopt},
        {"odd size", REG_SZ, u"C:\\Games", 1, true, std::nullopt},
        {"bytes", REG_BINARY, u"C:\\Games", 0, true, std::nullopt},
        {"several texts", REG_MULTI_SZ, std::u16string(u"C:\\a\0", 5), 0, true, std::nullopt},
        {"empty", REG_SZ, u"", 0, false, u""},
        {"terminator alone", REG_SZ, u"", 0, true, u""},
        {"a 0 inside", REG_SZ, std::u16string(u"C:\\a\0b", 6), 0, true, u"C:\\a"},
        {"258 units", REG_SZ, longest, 0, true, longest},
        {"259 units", REG_SZ, longest + u'd', 0, true, std::nullopt},
    };
    for (const Row& row : rows) {
        // Copies the text as raw bytes, with c_str() supplying the terminator when the row wants
        // one. "C:\Games" gives 18 bytes, and the "odd size" row adds one more to make 19, which
        // is no whole number of units.
        std::vector<char> bytes(reinterpret_cast<const char*>(row.text.c_str()),
                                reinterpret_cast<const char*>(row.text.c_str()) +
                                    (row.text.size() + (row.terminated ? 1 : 0)) * 2);
        bytes.resize(bytes.size() + row.extraBytes, 'x');
        // Taken before the padding goes on, so the two extra bytes lie in memory but are not
        // counted as part of the value.
        const DWORD stored = static_cast<DWORD>(bytes.size());
        // A unit past the stored bytes that is not 0: the system adds a
        // terminator that the caller left just outside the count.
        bytes.insert(bytes.end(), {'x', 'x'});
        Store(row.type, bytes.data(), stored);
        EXPECT_EQ(ReadRememberedFolder(), row.read) << row.what;
    }
}

TEST_F(RememberedFolder, UsableFolderIsEnteredAndOthersAreNot) {
    const std::u16string folder = saves.Path().u16string();
    StoreText(REG_SZ, folder);
    ASSERT_EQ(LoadRememberedFolder(), folder);
    // Compares the folders themselves and not their spelling, as one folder can be written in
    // several ways.
    EXPECT_TRUE(std::filesystem::equivalent(CurrentFolder(), saves.Path()));
    // The writable test leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(saves.Path()));

    // "." and "\" name folders that exist, so it is their dependence on the current folder or
    // drive that rules them out, not a failed attempt to enter them.
    const std::u16string rows[] = {
        folder + u"\\gone",                         // cannot be entered
        u"%TEMP%",                                  // taken literally
        u".",                                       // relative
        u"\\",                                      // the current drive's root
        u"Q:\\Korvath客户端",                       // a drive that is not there
        folder + u"\\" + std::u16string(259, u'x'), // too long
    };
    for (const std::u16string& value : rows) {
        // Stored as expandable text, "%TEMP%" would become a real folder if the reader expanded
        // it; read literally it is a relative name and is refused.
        StoreText(value == u"%TEMP%" ? REG_EXPAND_SZ : REG_SZ, value);
        EXPECT_EQ(LoadRememberedFolder(), std::nullopt) << Narrow(value);
    }
}

TEST_F(RememberedFolder, CommitCreatesEntersAndRemembers) {
    // Either separator, as a typed field may hold both.
    const std::u16string folder = saves.Path().u16string() + u"\\a/b\\游戏\\Korvath客户端";
    std::vector<std::u16string> texts;
    const auto report = [&texts](WindowHandle, const std::u16string& text) {
        texts.push_back(text);
    };
    ASSERT_TRUE(CommitFolder(folder, nullptr, report));
    EXPECT_TRUE(texts.empty());
    // The path is built up name by name here, which shows that the "/" in the typed text split "a"
    // and "b" into two folders.
    EXPECT_TRUE(
        std::filesystem::is_directory(saves.Path() / "a" / "b" / u"游戏" / u"Korvath客户端"));
    EXPECT_TRUE(std::filesystem::equivalent(CurrentFolder(), std::filesystem::path(folder)));
    // The text is remembered as typed, with its mixed separators, although the folder was entered.
    EXPECT_EQ(ReadRememberedFolder(), folder);
}

TEST_F(RememberedFolder, RefusedFolderIsReportedAndNothingIsMade) {
    // The temporary stream closes at the end of the statement, so the file exists and is no longer
    // open when the rows run.
    std::ofstream(saves.Path() / "plain").put('x');
    const std::u16string base = saves.Path().u16string();
    const std::u16string rows[] = {
        u"",                                  // empty field
        base + u"\\plain\\sub",               // below a file
        base + u"\\plain",                    // a file
        u"Games\\Korvath客户端",              // relative
        u"\\Games\\Korvath客户端",            // on whichever drive is current
        base.substr(0, 2) + u"Korvath客户端", // "C:Korvath客户端": the drive's current folder
        u"Q:\\Korvath客户端",                 // no such drive
    };
    // Makes the watched folder current, so that a folder wrongly made from "Games\..." or from a
    // drive letter without a separator would turn up in the listing below.
    ASSERT_TRUE(EnterFolder(base));
    for (const std::u16string& folder : rows) {
        std::vector<std::u16string> texts;
        const auto report = [&texts](WindowHandle, const std::u16string& text) {
            texts.push_back(text);
        };
        EXPECT_FALSE(CommitFolder(folder, nullptr, report)) << Narrow(folder);
        // One message for each refusal, with the same text whatever the reason.
        EXPECT_EQ(texts, std::vector<std::u16string>{u"目录访问失败！"}) << Narrow(folder);
        // A refused folder must not reach the registry, and the fresh hive had no value before the
        // loop.
        EXPECT_EQ(ReadRememberedFolder(), std::nullopt) << Narrow(folder);
    }
    // Nothing was made below the current folder.
    std::set<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(saves.Path())) {
        names.insert(entry.path().filename());
    }
    EXPECT_EQ(names, std::set<std::filesystem::path>{"plain"});
}

TEST(FolderRootLength, DrivesAndShares) {
    // The length takes in the separator after the root when there is one: "\\server\share" is 2 +
    // 6 + 1 + 5 = 14, and 15 when a path follows. "C:" and "C:games" depend on the drive's current
    // folder and "\games" on the current drive, so they count as having no root. A share needs
    // both names, so "\\server\" and "\\\share" give 0.
    const std::pair<std::u16string, size_t> rows[] = {
        {u"C:\\", 3},
        {u"c:/games", 3},
        {u"C:\\games\\x", 3},
        {u"C:", 0},
        {u"C:games", 0},
        {u"\\games", 0},
        {u"1:\\games", 0},
        {u"\\\\server\\share", 14},
        {u"\\\\server\\share\\x", 15},
        {u"//server/share/x", 15},
        {u"\\\\server", 0},
        {u"\\\\server\\", 0},
        {u"\\\\\\share", 0},
        {u"games", 0},
        {u"", 0},
    };
    for (const auto& [path, length] : rows) {
        EXPECT_EQ(FolderRootLength(path), length) << Narrow(path);
        // Being absolute and having a root are the same thing, so one table serves both functions.
        EXPECT_EQ(IsAbsoluteFolder(path), length != 0) << Narrow(path);
    }
}

TEST(CleanAbsolutePath, DrivesSharesAndBothSeparators) {
    // Both separators come out as "\". In "C:/games//a/./b/../" the doubled separator and "."
    // vanish and ".." takes away "b", leaving "C:\games\a". ".." stops at the root, which keeps
    // its separator: "C:\games\.." gives "C:\", and climbing from a share gives "\\server\share\".
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"C:\\", u"C:\\"},
        {u"C:/", u"C:\\"},
        {u"C:\\games\\", u"C:\\games"},
        {u"C:/games//a/./b/../", u"C:\\games\\a"},
        {u"C:\\..\\games", u"C:\\games"},
        {u"C:\\games\\..", u"C:\\"},
        {u"\\\\server\\share", u"\\\\server\\share"},
        {u"//server/share/a/../b", u"\\\\server\\share\\b"},
        {u"\\\\server\\share\\..", u"\\\\server\\share\\"},
    };
    for (const auto& [path, clean] : rows) {
        EXPECT_EQ(Narrow(CleanAbsolutePath(path)), Narrow(clean)) << Narrow(path);
    }
}

TEST(FolderInPicked, OneSeparatorBeforeTheName) {
    EXPECT_EQ(FolderInPicked(u"D:\\"), u"D:\\Korvath客户端");
    EXPECT_EQ(FolderInPicked(u"D:\\Games"), u"D:\\Games\\Korvath客户端");
    // Either separator at the end is enough, and those already typed are left as they are.
    EXPECT_EQ(FolderInPicked(u"D:/Games/"), u"D:/Games/Korvath客户端");
}

TEST(ChooseFolderFrom, MostSpaceWinsEarlierLetterOnATie) {
    const std::u16string home = u"C:\\users\\player";
    // With 0 bytes on both drives the result lies below home, which is not among the candidates: a
    // drive without space is passed over and does not win a tie. At 20 against 20 the earlier
    // letter wins.
    struct Row {
        std::vector<FolderCandidate> candidates;
        std::u16string chosen;
    } rows[] = {
        {{}, u"C:\\users\\player\\Korvath客户端"},
        {{{u"C:\\", 0}, {u"D:\\", 0}}, u"C:\\users\\player\\Korvath客户端"},
        {{{u"C:\\", 10}, {u"D:\\", 20}}, u"D:\\Korvath客户端"},
        {{{u"C:\\", 20}, {u"D:\\", 20}}, u"C:\\Korvath客户端"},
        {{{u"C:\\", 5}, {u"D:\\", 7}, {u"E:\\", 6}}, u"D:\\Korvath客户端"},
        {{{u"C:\\", 0}, {u"Z:\\", UINT64_MAX}}, u"Z:\\Korvath客户端"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Narrow(ChooseFolderFrom(row.candidates, home)), Narrow(row.chosen));
    }
}

// Wine's drives: its C: is fixed, and every drive the system calls fixed and
// whose free space it tells is offered, from A to Z, with that space.
TEST(FixedDrives, TheSystemsFixedDrivesInOrder) {
    std::vector<std::u16string> expected;
    const DWORD mask = ::GetLogicalDrives();
    // Bit 0 of the mask is A:, so C: is bit 2, with the value 4.
    for (int letter = 0; letter < 26; ++letter) {
        const std::u16string root = {static_cast<char16_t>(u'A' + letter), u':', u'\\'};
        ULARGE_INTEGER available{};
        // The checks run from left to right, so a drive is asked for its type only if it exists,
        // and for its space only if it is fixed. One that fails to tell its space is left out.
        if ((mask & (1u << letter)) != 0 && ::GetDriveTypeW(W(root)) == DRIVE_FIXED &&
            ::GetDiskFreeSpaceExW(W(root), &available, nullptr, nullptr)) {
            expected.push_back(root);
        }
    }
    const std::vector<FolderCandidate> drives = FixedDrives();
    std::vector<std::u16string> roots;
    for (const FolderCandidate& drive : drives) {
        roots.push_back(drive.root);
        EXPECT_GT(drive.availableBytes, 0u) << Narrow(drive.root);
    }
    EXPECT_EQ(roots, expected);
    // The expected list comes from the same system calls, so two empty lists would match;
    // requiring C: rules that out.
    EXPECT_NE(std::find(roots.begin(), roots.end(), u"C:\\"), roots.end());

    std::vector<std::u16string> candidates;
    // Here the candidates are just the fixed drives in the same order; the home is not listed
    // ahead of them.
    for (const FolderCandidate& candidate : LocalFolderCandidates()) {
        candidates.push_back(candidate.root);
    }
    EXPECT_EQ(candidates, expected);
    // The proposal is one of them with the default name; its space varies
    // from one read to the next, so which one is the table's business.
    const std::u16string proposed = ChooseDefaultFolder();
    // The roots end in "\", so the name follows directly.
    EXPECT_NE(std::find_if(
                  expected.begin(), expected.end(),
                  [&](const std::u16string& root) { return proposed == root + u"Korvath客户端"; }),
              expected.end())
        << Narrow(proposed);
}

TEST(HomeFolder, TheUsersProfileWithoutTrailingSeparators) {
    std::array<wchar_t, 1024> profile{};
    ASSERT_GT(::GetEnvironmentVariableW(L"USERPROFILE", profile.data(),
                                        static_cast<DWORD>(profile.size())),
              0u);
    std::u16string expected(reinterpret_cast<const char16_t*>(profile.data()));
    while (expected.size() > 3 && (expected.back() == u'\\' || expected.back() == u'/')) {
        expected.pop_back();
    }
    EXPECT_EQ(Narrow(HomeFolder()), Narrow(expected));
    // Only the tilde is replaced; the separator after it stays as typed, whichever it is.
    EXPECT_EQ(ExpandHomeFolder(u"~\\Games"), expected + u"\\Games");
    EXPECT_EQ(ExpandHomeFolder(u"~/Games"), expected + u"/Games");
    EXPECT_EQ(ExpandHomeFolder(u"~player\\Games"), u"~player\\Games");
}

TEST(BrowseStartFolder, NearestExistingFolderAbove) {
    CTempDir root;
    std::filesystem::create_directories(root.Path() / "games" / "old");
    const std::u16string games = (root.Path() / "games").u16string();
    const std::u16string home = HomeFolder();
    // The climb starts at the parent and works on the cleaned path, so the row typed with "/"
    // still gives games with "\". Where nothing above exists, as on a missing drive, or where
    // there is nothing above, as for "C:\", the answer is the home.
    const std::pair<std::u16string, std::u16string> rows[] = {
        {games + u"\\Korvath客户端", games},
        {games + u"/new/deeper/Korvath客户端", games},
        {games + u"\\old", games},
        {games + u"\\new\\..\\Korvath客户端", games},
        {u"Q:\\Games\\Korvath客户端", home}, // no such drive
        {u"relative\\Korvath客户端", home},
        {u"C:\\", home},
        {u"", home},
    };
    for (const auto& [proposed, start] : rows) {
        EXPECT_EQ(Narrow(BrowseStartFolder(proposed)), Narrow(start)) << Narrow(proposed);
    }
}

TEST(IsFolderWritable, CreatesNothingLasting) {
    CTempDir folder;
    EXPECT_TRUE(IsFolderWritable(folder.Path().u16string()));
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    EXPECT_FALSE(IsFolderWritable(folder.Path().u16string() + u"\\missing"));
    // An empty path is refused and not taken to mean the current folder.
    EXPECT_FALSE(IsFolderWritable(u""));
}

TEST(OnSameFileSystem, VolumesOfExistingPaths) {
    CTempDir folder;
    const std::u16string path = folder.Path().u16string();
    // The temporary path is taken to begin with a drive letter, so its first three units are a
    // root such as "C:\".
    const std::u16string root = path.substr(0, 3);
    EXPECT_TRUE(OnSameFileSystem(path, root));
    // The path would lie on the same drive, but one that does not exist has no volume to compare,
    // so the answer is no.
    EXPECT_FALSE(OnSameFileSystem(path, path + u"\\missing"));
    for (const FolderCandidate& drive : FixedDrives()) {
        // Comparing with the root's text expects "same" for exactly the temporary folder's own
        // drive and "different" for the others.
        EXPECT_EQ(OnSameFileSystem(path, drive.root), drive.root == root) << Narrow(drive.root);
    }
}

} // namespace
