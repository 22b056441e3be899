// One QApplication and one web engine for every test of this executable: the
// engine starts slowly, and it cannot start twice in a process.
#include "browser_fixture.h"
#include "browser_setup.h"
#include "gui_test_setup.h"
#include "skin_image.h"

#include <QCoreApplication>
#include <QDirIterator>

#include <gtest/gtest.h>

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

GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.screen = GuiTestSetup::Screen::Xvfb;
    // A home and runtime folder of our own: the tests check what the engine
    // leaves in the home, and parallel tests must not share either.
    setup.ownHome = true;
    setup.ownRuntime = true;
    setup.environment = {{"XDG_CONFIG_HOME", std::nullopt},
                         {"XDG_DATA_HOME", std::nullopt},
                         {"XDG_CACHE_HOME", std::nullopt},
                         {"QTWEBENGINE_DISABLE_SANDBOX", std::nullopt},
                         {"QTWEBENGINE_CHROMIUM_FLAGS", userChromiumFlags}};
    setup.beforeApplication = RegisterBrowserSchemes;
    setup.afterApplication = [] {
        InstallBrowserPanes();
        SetPngResourceFolder(TestPictureFolder().toStdU16String());
        testing::AddGlobalTestEnvironment(new CHomeStaysClean);
    };
    return setup;
}
