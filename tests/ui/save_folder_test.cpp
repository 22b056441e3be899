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

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
