/*
 * Checks how a save folder is proposed, typed, committed and remembered with POSIX paths, against
 * real temporary directories and the QSettings store. The path functions are driven by tables of
 * inputs and expected results. CommitFolder and LoadRememberedFolder run in a fixture that first
 * points QSettings at a temporary directory and removes the stored value. Loads and commits also
 * change the process's current folder, which tests share, so a test that depends on it sets it
 * itself.
 */
#include "folder_system.h"
#include "gui_test_setup.h"
#include "save_folder.h"

#include "scoped_variable.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::u16string U16(const QString& text) {
    return text.toStdU16String();
}

// Turns a result into a QString so that it compares directly with Qt's own paths; tables of narrow
// literals go one step further and compare as UTF-8.
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

TEST(ChooseFolderFrom, MostSpaceWinsEarlierOnATie) {
    const std::u16string home = u"/home/player";
    // Free space 5, 7 and 6 picks the middle root "/", which gives one separator before the name
    // and not two. With no candidates, the name goes below home. UINT64_MAX has to win over 0,
    // which a signed comparison would get wrong by reading it as -1.
    struct Row {
        std::vector<FolderCandidate> candidates;
        const char* chosen;
    } rows[] = {
        {{}, "/home/player/Korvath客户端"},
        {{{u"/home/player", 0}, {u"/data", 0}}, "/home/player/Korvath客户端"},
        {{{u"/home/player", 10}, {u"/data", 20}}, "/data/Korvath客户端"},
        {{{u"/home/player", 20}, {u"/data", 20}}, "/home/player/Korvath客户端"},
        {{{u"/home/player", 5}, {u"/", 7}, {u"/data", 6}}, "/Korvath客户端"},
        {{{u"/home/player", 0}, {u"/games/", UINT64_MAX}}, "/games/Korvath客户端"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Q(ChooseFolderFrom(row.candidates, home)).toStdString(), row.chosen);
    }
}

// A root that already ends in a separator gets no second one: "/" and "/games/" take the name
// directly, while "/games" has a "/" put in between.
TEST(FolderInPicked, OneSeparatorBeforeTheName) {
    EXPECT_EQ(FolderInPicked(u"/"), u"/Korvath客户端");
    EXPECT_EQ(FolderInPicked(u"/games"), u"/games/Korvath客户端");
    EXPECT_EQ(FolderInPicked(u"/games/"), u"/games/Korvath客户端");
}

// The home first, and no other place on the home's file system: its free
// space is the home's, read again a moment later.
TEST(LocalFolderCandidates, HomeFirstAndAloneOnItsFileSystem) {
    const std::vector<FolderCandidate> candidates = LocalFolderCandidates();
    // The later lines call front(), which is undefined on an empty vector, so the test has to stop
    // here.
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(Q(candidates.front().root), QDir::homePath());
    // Starts at 1 because entry 0 is the home itself, which shares its own file system.
    for (size_t i = 1; i < candidates.size(); ++i) {
        EXPECT_FALSE(OnSameFileSystem(candidates[i].root, candidates.front().root))
            << Q(candidates[i].root).toStdString();
    }
}

// Keeps the tests off the user's real settings: the user-scope store is moved into a temporary
// directory, and a test starts with no remembered folder.
class RememberedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        // The path applies to QSettings objects constructed afterwards, so it is set before
        // Remember opens one. It is process-wide and stays until the next SetUp replaces it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        Remember(QVariant());
    }

    // An invalid QVariant removes the value and does not store an empty one, which lets a table
    // row stand for "nothing remembered".
    void Remember(const QVariant& value) {
        QSettings settings(QStringLiteral("Brimlo"), QStringLiteral("Korvath"));
        if (value.isValid()) {
            settings.setValue(QStringLiteral("download"), value);
        } else {
            settings.remove(QStringLiteral("download"));
        }
        // Writes the change out before the code under test opens the settings for itself.
        settings.sync();
    }

    QTemporaryDir config;
    // Separate from config because tests require this folder to be empty after a load, and the
    // settings file would otherwise be found in it.
    QTemporaryDir saves;
};

TEST_F(RememberedFolder, UsableFolderIsReadAndEntered) {
    Remember(saves.path());
    const std::optional<std::u16string> folder = LoadRememberedFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(Q(*folder), saves.path());
    // The system reports the current folder with symbolic links resolved, so the expected path is
    // made canonical too; the returned text above stays as it was stored.
    EXPECT_EQ(QDir::currentPath(), QDir(saves.path()).canonicalPath());
    // The writable test leaves nothing behind.
    EXPECT_TRUE(QDir(saves.path()).isEmpty());
}

TEST_F(RememberedFolder, UnusableValuesReadAsNothing) {
    const QVariant rows[] = {
        QVariant(),                                              // missing
        QVariant(42),                                            // not a string
        QVariant(saves.path() + QString(300, QLatin1Char('x'))), // too long
        QVariant(saves.path() + QStringLiteral("/gone")),        // cannot be entered
        QVariant(QStringLiteral("$HOME")),                       // taken literally
        QVariant(QStringLiteral("/proc")),                       // entered, not writable
    };
    // Each value overwrites the one before it, so the order of the rows does not matter.
    for (const QVariant& value : rows) {
        Remember(value);
        EXPECT_FALSE(LoadRememberedFolder()) << value.toString().toStdString();
    }
}

TEST_F(RememberedFolder, LongestAcceptedLength) {
    QString folder = saves.path() + QLatin1Char('/');
    // Pads the path to exactly 258 characters, the longest accepted: a 30-character temporary path
    // is 31 with its slash and gets 227 more.
    folder += QString(258 - folder.size(), QLatin1Char('d'));
    // Loading enters the folder, so it has to exist for the length to be accepted.
    ASSERT_TRUE(QDir().mkpath(folder));
    Remember(folder);
    EXPECT_TRUE(LoadRememberedFolder());
    // One character more makes 259, which is refused.
    Remember(folder + QLatin1Char('e'));
    EXPECT_FALSE(LoadRememberedFolder());
}

TEST_F(RememberedFolder, CommitCreatesEntersAndRemembers) {
    // Neither "a" nor "b" exists yet, so the commit has to make the parents as well as the last
    // folder.
    const QString folder = saves.path() + QStringLiteral("/a/b/Korvath客户端");
    int reports = 0;
    const auto report = [&reports](WindowHandle, const std::u16string&) { ++reports; };
    ASSERT_TRUE(CommitFolder(U16(folder), nullptr, report));
    // The callback is for failures alone; a successful commit stays silent.
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(QDir::currentPath(), QDir(folder).canonicalPath());
    ASSERT_TRUE(LoadRememberedFolder());
    // What is remembered is the text that was passed in, not the canonical path that the current
    // folder shows.
    EXPECT_EQ(Q(*LoadRememberedFolder()), folder);
}

TEST_F(RememberedFolder, RefusedFolderIsReportedAndNotRemembered) {
    QFile file(saves.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The rows fail at different steps: no path at all, a folder that cannot be made because a
    // parent is a file, and one that exists but fails the writable test.
    const QString rows[] = {
        QString(),                                   // empty field
        saves.path() + QStringLiteral("/plain/sub"), // below a file
        QStringLiteral("/proc"),                     // exists, not writable
    };
    for (const QString& folder : rows) {
        QStringList texts;
        const auto report = [&texts](WindowHandle, const std::u16string& text) {
            texts << Q(text);
        };
        EXPECT_FALSE(CommitFolder(U16(folder), nullptr, report)) << folder.toStdString();
        // Comparing the whole list also proves that a refusal is reported once, not once for each
        // failed step.
        EXPECT_EQ(texts, QStringList{QStringLiteral("目录访问失败！")});
        EXPECT_FALSE(LoadRememberedFolder());
    }
}

// Paths that are not absolute are refused before anything is created: a
// relative one would be made under whatever folder is current.
TEST_F(RememberedFolder, FolderThatIsNotAbsoluteIsRefusedBeforeAnythingIsMade) {
    QTemporaryDir current;
    // An empty current folder makes a stray creation visible: "Games/..." would leave a "Games"
    // entry here. The "~" rows show that CommitFolder does not expand the tilde; that is
    // ExpandHomeFolder's work, done beforehand.
    ASSERT_TRUE(QDir::setCurrent(current.path()));
    for (const char* folder : {"~/Games/Korvath客户端", "Games/Korvath客户端", "./Korvath客户端",
                               "~", "~player/Games"}) {
        QStringList texts;
        const auto report = [&texts](WindowHandle, const std::u16string& text) {
            texts << Q(text);
        };
        EXPECT_FALSE(CommitFolder(U16(QString::fromUtf8(folder)), nullptr, report)) << folder;
        EXPECT_EQ(texts, QStringList{QStringLiteral("目录访问失败！")}) << folder;
        EXPECT_TRUE(QDir(current.path()).isEmpty()) << folder;
        EXPECT_FALSE(LoadRememberedFolder());
    }
    // Nor is such a value taken from the remembered setting, even where it
    // would name the current folder.
    Remember(QStringLiteral("."));
    EXPECT_FALSE(LoadRememberedFolder());
}

TEST(HomeFolder, FromTheEnvironmentWithoutTrailingSeparators) {
    // Trailing separators go however many there are, except that "/" itself stays. An empty
    // variable and an unset one both give "/".
    const std::pair<std::optional<std::string>, std::u16string> rows[] = {
        {"/home/player", u"/home/player"},
        {"/home/player/", u"/home/player"},
        {"/home/玩家//", u"/home/玩家"},
        {"/", u"/"},
        {"", u"/"},
        {std::nullopt, u"/"},
    };
    for (const auto& [home, folder] : rows) {
        const CScopedVariable variable("HOME", home);
        EXPECT_EQ(Q(HomeFolder()), Q(folder)) << home.value_or("(unset)");
        // With "/" as the home, this concatenation would expect "//Games", so those rows skip the
        // check.
        if (folder != u"/") {
            EXPECT_EQ(Q(ExpandHomeFolder(u"~/Games")), Q(folder + u"/Games"));
        }
    }
}

TEST(ExpandHomeFolder, OnlyALeadingTildeOfItsOwn) {
    const QString home = QDir::homePath();
    // The tilde counts when it stands alone or is followed by a separator. "~player" is not looked
    // up as another user's home, and a "~" further along is an ordinary name.
    const std::pair<const char*, QString> rows[] = {
        {"~", home},
        {"~/Games/Korvath客户端", home + QStringLiteral("/Games/Korvath客户端")},
        {"~player/Games", QStringLiteral("~player/Games")},
        {"/games/~/x", QStringLiteral("/games/~/x")},
        {"Games", QStringLiteral("Games")},
        {"", QString()},
    };
    for (const auto& [typed, expanded] : rows) {
        EXPECT_EQ(Q(ExpandHomeFolder(U16(QString::fromUtf8(typed)))), expanded) << typed;
    }
}

TEST(CleanAbsolutePath, DotsAndSeparators) {
    // The work is on the text alone; the paths need not exist. In "/games/./a/../b" the "." is
    // dropped and ".." takes away "a", leaving "/games/b". At the root ".." has nothing to take
    // away. Names that merely begin with dots, such as "..." or "..x", are kept.
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"/", u"/"},
        {u"//", u"/"},
        {u"/games/", u"/games"},
        {u"/games//Korvath客户端", u"/games/Korvath客户端"},
        {u"/games/./a/../b", u"/games/b"},
        {u"/games/a/..", u"/games"},
        {u"/..", u"/"},
        {u"/../games", u"/games"},
        {u"/games/...", u"/games/..."},
        {u"/games/.hidden/..x", u"/games/.hidden/..x"},
    };
    for (const auto& [path, clean] : rows) {
        EXPECT_EQ(Q(CleanAbsolutePath(path)), Q(clean)) << Q(path).toStdString();
    }
}

// Every drive offered for the default folder is an existing folder the user
// can write to.
TEST(FixedDrives, WritableFoldersWithTheirSpace) {
    // An empty list passes, since a machine may have no drive to offer.
    for (const FolderCandidate& drive : FixedDrives()) {
        SCOPED_TRACE(Q(drive.root).toStdString());
        EXPECT_TRUE(IsAbsoluteFolder(drive.root));
        EXPECT_TRUE(IsExistingFolder(drive.root));
        EXPECT_EQ(access(Q(drive.root).toUtf8().constData(), W_OK), 0);
    }
}

TEST(BrowseStartFolder, NearestExistingFolderAbove) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("games/old")));
    const QString games = root.path() + QStringLiteral("/games");
    const QString home = QDir::homePath();
    // The search starts at the parent of the proposed folder and climbs until something exists:
    // below "new/deeper" both levels are missing, so it ends at games. "new/.." is resolved as
    // text first, so the missing "new" does no harm. A relative path, "/" and an empty field have
    // no usable parent and give the home.
    const std::pair<QString, QString> rows[] = {
        {games + QStringLiteral("/Korvath客户端"), games},
        {games + QStringLiteral("/new/deeper/Korvath客户端"), games},
        {games + QStringLiteral("/old"), games}, // existing: its parent, where the name goes
        {games + QStringLiteral("/new/../Korvath客户端"), games},
        {QStringLiteral("~/no such folder/Korvath客户端"), home},
        {QStringLiteral("relative/Korvath客户端"), home},
        {QStringLiteral("/"), home},
        {QString(), home},
    };
    for (const auto& [proposed, start] : rows) {
        EXPECT_EQ(Q(BrowseStartFolder(U16(proposed))), start) << proposed.toStdString();
    }
}

TEST(CreateFolders, MakesEveryMissingParent) {
    QTemporaryDir root;
    QFile file(root.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Gives the table a link to a folder, so that a path passing through it can be tested.
    ASSERT_EQ(symlink(QFile::encodeName(root.path()).constData(),
                      QFile::encodeName(root.path() + QStringLiteral("/link")).constData()),
              0);
    struct Row {
        const char* below;
        bool folder;
    } rows[] = {
        {"/a", true},        {"/b/c/d", true}, {"/e//f/", true}, {"/游戏/Korvath客户端", true},
        {"/link/g", true},   // through a link to a folder
        {"/plain", false},   // a file stays a file
        {"/plain/h", false}, // nothing below a file
    };
    for (const Row& row : rows) {
        const QString folder = root.path() + QString::fromUtf8(row.below);
        CreateFolders(U16(folder));
        // The result is judged by what exists afterwards, once by IsExistingFolder and once by Qt,
        // so a wrong answer from the first cannot hide itself.
        EXPECT_EQ(IsExistingFolder(U16(folder)), row.folder) << row.below;
        EXPECT_EQ(QFileInfo(folder).isDir(), row.folder) << row.below;
    }
    EXPECT_TRUE(IsExistingFolder(U16(root.path() + QStringLiteral("/link"))));
    EXPECT_FALSE(IsExistingFolder(u""));
}

TEST(IsFolderWritable, CreatesNothingLasting) {
    QTemporaryDir folder;
    EXPECT_TRUE(IsFolderWritable(U16(folder.path())));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_FALSE(IsFolderWritable(U16(folder.path() + QStringLiteral("/missing"))));
    // Root passes over permission bits, so for it a folder of mode 0500 would still be writable.
    if (geteuid() != 0) {
        // 0500 lets the owner list and enter the folder but not create entries in it.
        ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0500), 0);
        EXPECT_FALSE(IsFolderWritable(U16(folder.path())));
        chmod(QFile::encodeName(folder.path()).constData(), 0700);
    }
}

} // namespace

// Stands outside the unnamed namespace so that it has external linkage and can be called from
// another file. The tests here open no window and pass nullptr as the handle.
GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.windows = false;
    return setup;
}
