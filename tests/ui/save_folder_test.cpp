#include "gui_test_setup.h"
#include "save_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ChooseFolderFrom, MostSpaceWinsEarlierOnATie) {
    const QString home = QStringLiteral("/home/player");
    struct Row {
        std::vector<FolderCandidate> candidates;
        const char* chosen;
    } rows[] = {
        {{}, "/home/player/Korvath客户端"},
        {{{"/home/player", 0}, {"/data", 0}}, "/home/player/Korvath客户端"},
        {{{"/home/player", 10}, {"/data", 20}}, "/data/Korvath客户端"},
        {{{"/home/player", 20}, {"/data", 20}}, "/home/player/Korvath客户端"},
        {{{"/home/player", 5}, {"/", 7}, {"/data", 6}}, "/Korvath客户端"},
        {{{"/home/player", 0}, {"/games/", UINT64_MAX}}, "/games/Korvath客户端"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ChooseFolderFrom(row.candidates, home).toStdString(), row.chosen);
    }
}

TEST(FolderInPicked, OneSeparatorBeforeTheName) {
    EXPECT_EQ(FolderInPicked(QStringLiteral("/")).toStdString(), "/Korvath客户端");
    EXPECT_EQ(FolderInPicked(QStringLiteral("/games")).toStdString(), "/games/Korvath客户端");
    EXPECT_EQ(FolderInPicked(QStringLiteral("/games/")).toStdString(), "/games/Korvath客户端");
}

TEST(LocalFolderCandidates, HomeFirst) {
    const std::vector<FolderCandidate> candidates = LocalFolderCandidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front().root, QDir::homePath());
}

class RememberedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        Remember(QVariant());
    }

    void Remember(const QVariant& value) {
        QSettings settings(QStringLiteral("Brimlo"), QStringLiteral("Korvath"));
        if (value.isValid()) {
            settings.setValue(QStringLiteral("download"), value);
        } else {
            settings.remove(QStringLiteral("download"));
        }
        settings.sync();
    }

    QTemporaryDir config;
    QTemporaryDir saves;
};

TEST_F(RememberedFolder, UsableFolderIsReadAndEntered) {
    Remember(saves.path());
    const std::optional<QString> folder = LoadRememberedFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, saves.path());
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
    for (const QVariant& value : rows) {
        Remember(value);
        EXPECT_FALSE(LoadRememberedFolder()) << value.toString().toStdString();
    }
}

TEST_F(RememberedFolder, LongestAcceptedLength) {
    QString folder = saves.path() + QLatin1Char('/');
    folder += QString(258 - folder.size(), QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(folder));
    Remember(folder);
    EXPECT_TRUE(LoadRememberedFolder());
    Remember(folder + QLatin1Char('e'));
    EXPECT_FALSE(LoadRememberedFolder());
}

TEST_F(RememberedFolder, CommitCreatesEntersAndRemembers) {
    const QString folder = saves.path() + QStringLiteral("/a/b/Korvath客户端");
    int reports = 0;
    const auto report = [&reports](QWidget*, const QString&) { ++reports; };
    ASSERT_TRUE(CommitFolder(folder, nullptr, report));
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(QDir::currentPath(), QDir(folder).canonicalPath());
    ASSERT_TRUE(LoadRememberedFolder());
    EXPECT_EQ(*LoadRememberedFolder(), folder);
}

TEST_F(RememberedFolder, RefusedFolderIsReportedAndNotRemembered) {
    QFile file(saves.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString rows[] = {
        QString(),                                   // empty field
        saves.path() + QStringLiteral("/plain/sub"), // below a file
        QStringLiteral("/proc"),                     // exists, not writable
    };
    for (const QString& folder : rows) {
        QStringList texts;
        const auto report = [&texts](QWidget*, const QString& text) { texts << text; };
        EXPECT_FALSE(CommitFolder(folder, nullptr, report)) << folder.toStdString();
        EXPECT_EQ(texts, QStringList{QStringLiteral("目录访问失败！")});
        EXPECT_FALSE(LoadRememberedFolder());
    }
}

// Paths that are not absolute are refused before anything is created: a
// relative one would be made under whatever folder is current.
TEST_F(RememberedFolder, FolderThatIsNotAbsoluteIsRefusedBeforeAnythingIsMade) {
    QTemporaryDir current;
    ASSERT_TRUE(QDir::setCurrent(current.path()));
    for (const char* folder : {"~/Games/Korvath客户端", "Games/Korvath客户端", "./Korvath客户端",
                               "~", "~player/Games"}) {
        QStringList texts;
        const auto report = [&texts](QWidget*, const QString& text) { texts << text; };
        EXPECT_FALSE(CommitFolder(QString::fromUtf8(folder), nullptr, report)) << folder;
        EXPECT_EQ(texts, QStringList{QStringLiteral("目录访问失败！")}) << folder;
        EXPECT_TRUE(QDir(current.path()).isEmpty()) << folder;
        EXPECT_FALSE(LoadRememberedFolder());
    }
    // Nor is such a value taken from the remembered setting, even where it
    // would name the current folder.
    Remember(QStringLiteral("."));
    EXPECT_FALSE(LoadRememberedFolder());
}

TEST(ExpandHomeFolder, OnlyALeadingTildeOfItsOwn) {
    const QString home = QDir::homePath();
    const std::pair<const char*, QString> rows[] = {
        {"~", home},
        {"~/Games/Korvath客户端", home + QStringLiteral("/Games/Korvath客户端")},
        {"~player/Games", QStringLiteral("~player/Games")},
        {"/games/~/x", QStringLiteral("/games/~/x")},
        {"Games", QStringLiteral("Games")},
        {"", QString()},
    };
    for (const auto& [typed, expanded] : rows) {
        EXPECT_EQ(ExpandHomeFolder(QString::fromUtf8(typed)), expanded) << typed;
    }
}

TEST(BrowseStartFolder, NearestExistingFolderAbove) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("games/old")));
    const QString games = root.path() + QStringLiteral("/games");
    const QString home = QDir::homePath();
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
        EXPECT_EQ(BrowseStartFolder(proposed), start) << proposed.toStdString();
    }
}

TEST(IsFolderWritable, CreatesNothingLasting) {
    QTemporaryDir folder;
    EXPECT_TRUE(IsFolderWritable(folder.path()));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_FALSE(IsFolderWritable(folder.path() + QStringLiteral("/missing")));
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0500), 0);
        EXPECT_FALSE(IsFolderWritable(folder.path()));
        chmod(QFile::encodeName(folder.path()).constData(), 0700);
    }
}

} // namespace

GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.windows = false;
    return setup;
}
