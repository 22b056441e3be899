// One QApplication and one web engine for every test of this executable: the
// engine starts slowly, and it cannot start twice in a process.
#include "browser_fixture.h"
#include "browser_setup.h"
#include "skin_image.h"
#include "xvfb_display.h"

#include <QApplication>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

QString testHome;

namespace {

// After every pane of the run has loaded its pages: the web profile kept
// nothing on disk under the home folder.
class CHomeStaysClean : public testing::Environment {
public:
    void TearDown() override {
        QStringList written;
        QDirIterator it(testHome, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QStringLiteral("QtWebEngine"), Qt::CaseInsensitive) ||
                path.contains(QCoreApplication::applicationName(), Qt::CaseInsensitive)) {
                written << path;
            }
        }
        EXPECT_TRUE(written.isEmpty()) << written.join(QLatin1Char('\n')).toStdString();
    }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);

    CXvfbDisplay display;
    if (!display.Start(1280, 1024)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // A home and runtime folder of our own: the tests check what the engine
    // leaves in the home, and parallel tests must not share either.
    QTemporaryDir home;
    QTemporaryDir runtime;
    testHome = home.path();
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", userChromiumFlags, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    RegisterBrowserSchemes();
    QApplication app(argc, argv);
    InstallBrowserPanes();
    SetPngResourceFolder(TestPictureFolder().toStdU16String());
    testing::AddGlobalTestEnvironment(new CHomeStaysClean);
    return RUN_ALL_TESTS();
}
