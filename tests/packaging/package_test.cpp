// The Debian package as a player gets it: made by cpack from this build,
// installed by dpkg into a scratch root whose package database is a copy of
// this machine's (so dpkg itself checks every dependency), then looked at the
// way a desktop looks for programs and icons, and run under a private X server.

#include "downloader_run.h"
#include "gui_test_setup.h"
#include "launcher_window.h"
#include "main_layout.h"
#include "package_support.h"
#include "temp_dir.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kAppId = KORVATH_APP_ID;
const std::string kPackageName = KORVATH_PACKAGE_NAME;
const std::string kManifestPackageName = "korvath-manifest";

// The test's own X server with a window manager, where the test process is a
// desktop client too (Qt's icon theme lookup is the desktop's only there).
CXDisplay* display = nullptr;

std::string Quote(const std::string& text) {
    return ShellQuote(text);
}

// The keys of a desktop entry's main group.
std::map<std::string, std::string> DesktopEntry(const fs::path& file) {
    std::ifstream stream(file);
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    for (std::string line; std::getline(stream, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        if (inMainGroup && equals != std::string::npos) {
            keys[TrimText(line.substr(0, equals))] = TrimText(line.substr(equals + 1));
        }
    }
    return keys;
}

// The package files and their installation together (the downloader's package
// depends on the tool's), made once for every case below.
struct CInstalledPackage {
    CInstalledPackage() {
        const std::map<std::string, fs::path> debs =
            MakePackages(KORVATH_BUILD_DIR, scratch.Path() / "out", "", error);
        if (!error.empty()) {
            return;
        }
        if (!debs.count(kPackageName) || !debs.count(kManifestPackageName) || debs.size() != 2) {
            error = "cpack did not make the two packages";
            return;
        }
        deb = debs.at(kPackageName);
        manifestDeb = debs.at(kManifestPackageName);
        installed = root.Install({deb, manifestDeb}, installLog);
    }

    std::string Field(const std::string& name) const { return DebField(deb, name); }
    fs::path Usr(const std::string& relative) const { return root.Usr(relative); }
    std::vector<fs::path> Programs() const { return root.Programs(); }

    CTempDir scratch;
    std::string error;
    fs::path deb;
    fs::path manifestDeb;
    CScratchRoot root{scratch.Path() / "root"};
    int installed = -1;
    std::string installLog;
};

class PackageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { package = new CInstalledPackage; }
    static void TearDownTestSuite() {
        delete package;
        package = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(package->error.empty()) << package->error; }

    static CInstalledPackage* package;
};

CInstalledPackage* PackageTest::package = nullptr;

// Whether the window manager stacks window upper above window lower.
bool StackedAbove(const std::string& upper, const std::string& lower) {
    std::string text = display->Run("xprop -root _NET_CLIENT_LIST_STACKING").second;
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream words(text.substr(std::min(text.size(), text.find('#') + 1)));
    long position = 0;
    long upperAt = -1;
    long lowerAt = -1;
    for (std::string word; words >> word; ++position) {
        const unsigned long id = std::stoul(word, nullptr, 16);
        upperAt = id == std::stoul(upper) ? position : upperAt;
        lowerAt = id == std::stoul(lower) ? position : lowerAt;
    }
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

std::vector<QImage> CommittedIcons(std::vector<int>* sizes) {
    std::vector<QImage> icons;
    for (const auto& entry : fs::directory_iterator(KORVATH_SOURCE_DIR "/resources/icons")) {
        icons.push_back(QImage(QString::fromStdString(entry.path().string()))
                            .convertToFormat(QImage::Format_ARGB32));
    }
    std::sort(icons.begin(), icons.end(),
              [](const QImage& a, const QImage& b) { return a.width() < b.width(); });
    for (const QImage& icon : icons) {
        sizes->push_back(icon.width());
    }
    return icons;
}

// The largest difference of one channel between two pictures of one size.
int LargestChannelDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                          std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

} // namespace

TEST_F(PackageTest, IsNamedAndDescribedForTheArchiveOfThisMachine) {
    const std::string arch = MachineArchitecture();
    EXPECT_EQ(package->deb.filename().string(),
              kPackageName + "_" KORVATH_VERSION "_" + arch + ".deb");
    EXPECT_EQ(package->Field("Package"), kPackageName);
    EXPECT_EQ(package->Field("Version"), KORVATH_VERSION);
    EXPECT_EQ(package->Field("Architecture"), arch);
    // It installs no game: the game's installer comes with the download.
    EXPECT_EQ(package->Field("Section"), "net");
    EXPECT_TRUE(
        std::regex_match(package->Field("Maintainer"), std::regex(R"([^<>]+ <[^ <>@]+@[^ <>@]+>)")))
        << package->Field("Maintainer");
    const std::string description = package->Field("Description");
    EXPECT_NE(description.find('\n'), std::string::npos) << "a summary and a long description";
    for (const std::string& line : SplitText(description, '\n')) {
        EXPECT_LE(line.size(), 80u) << line;
    }

    // Run-time needs no linked library shows: the web engine's helper process,
    // the programs that check and open the installer, the icon theme, the
    // Wayland platform plugin.
    const std::set<std::string> depends = DependedOn(package->Field("Depends"));
    for (const char* needed : {"libqt6webenginecore6-bin", "osslsigncode", "xdg-utils",
                               "hicolor-icon-theme", "qt6-wayland", "korvath-manifest"}) {
        EXPECT_TRUE(depends.count(needed))
            << needed << " missing from " << package->Field("Depends");
    }
}

TEST_F(PackageTest, InstallsWithEveryDependencySatisfiedOnThisMachine) {
    EXPECT_EQ(package->installed, 0) << package->installLog;
    for (const std::string& name : {kPackageName, kManifestPackageName}) {
        EXPECT_EQ(package->root.Status(name), "install ok installed") << package->installLog;
    }

    // The programs for players and publishers, and no build or test tool.
    EXPECT_EQ(package->Programs(), (std::vector<fs::path>{package->Usr("bin/korvath-downloader"),
                                                          package->Usr("bin/korvath-manifest")}));
    for (const fs::path& program : package->Programs()) {
        EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
        const std::string sections =
            RunCommand("readelf --section-headers --wide " + Quote(program.string()) + " 2>&1")
                .second;
        EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << program << " not stripped";
        EXPECT_EQ(sections.find(".symtab"), std::string::npos) << program << " not stripped";
    }
    for (const char* file : {"copyright", "changelog.gz", "OFL.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(package->Usr("share/doc/" + kPackageName + "/" + file)))
            << file;
    }
    // Each program's manual page, which man reads without a complaint.
    for (const fs::path& program : package->Programs()) {
        const fs::path page =
            package->Usr("share/man/man1/" + program.filename().string() + ".1.gz");
        const ManualPage manual = ReadManualPage(page);
        EXPECT_EQ(manual.code, 0) << page;
        EXPECT_EQ(manual.complaints, "") << page;
        EXPECT_TRUE(std::regex_search(
            manual.text, std::regex("NAME\\s+" + program.filename().string() + "\\s+-")))
            << manual.text;
    }
}

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarningInEitherPackage) {
    std::string all;
    const std::vector<std::string> complaints =
        LintianComplaints({package->deb, package->manifestDeb}, all);
    EXPECT_TRUE(complaints.empty()) << all;
}

TEST_F(PackageTest, DependsCoverEveryLibraryTheInstalledProgramsLink) {
    const std::map<fs::path, fs::path> packageOf = {
        {package->Usr("bin/korvath-downloader"), package->deb},
        {package->Usr("bin/korvath-manifest"), package->manifestDeb}};
    for (const fs::path& program : package->Programs()) {
        ASSERT_TRUE(packageOf.count(program)) << program;
        const std::vector<std::string> uncovered =
            UncoveredLibraries(program, DependedOn(DebField(packageOf.at(program), "Depends")));
        EXPECT_TRUE(uncovered.empty())
            << program.filename() << ": " << ::testing::PrintToString(uncovered);
    }
}

TEST_F(PackageTest, DesktopFindsTheEntryTheMetainfoAndTheIcons) {
    const fs::path entryFile = package->Usr("share/applications/" + kAppId + ".desktop");
    const fs::path metainfoFile = package->Usr("share/metainfo/" + kAppId + ".metainfo.xml");
    const auto [entryValid, entryLog] =
        RunCommand("desktop-file-validate " + Quote(entryFile.string()) + " 2>&1");
    EXPECT_EQ(entryValid, 0) << entryLog;
    const auto [metainfoValid, metainfoLog] =
        RunCommand("appstreamcli validate --no-net " + Quote(metainfoFile.string()) + " 2>&1");
    EXPECT_EQ(metainfoValid, 0) << metainfoLog;

    // A desktop session whose data folders are the scratch root's and the
    // system's (for the hicolor theme the package depends on).
    // Qt reads them at its first lookup, which is this one.
    const CTempDir home;
    setenv("XDG_DATA_HOME", home.String().c_str(), 1);
    setenv("XDG_DATA_DIRS", (package->Usr("share").string() + ":/usr/share").c_str(), 1);

    const QString located = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                   QString::fromStdString(kAppId + ".desktop"));
    ASSERT_EQ(located.toStdString(), entryFile.string());
    auto entry = DesktopEntry(entryFile);
    for (const char* key : {"Name", "Name[zh_CN]", "Comment", "Comment[zh_CN]"}) {
        EXPECT_FALSE(entry[key].empty()) << key;
    }
    EXPECT_EQ(entry["Icon"], kAppId);
    // Exec and TryExec name the program as found on the PATH.
    for (const char* key : {"Exec", "TryExec"}) {
        const std::string program = SplitText(entry[key], ' ').front();
        EXPECT_EQ(access(package->Usr("bin/" + program).c_str(), X_OK), 0) << key << "=" << program;
    }

    QFile metainfo(QString::fromStdString(metainfoFile.string()));
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    // The first of each element: releases are listed newest first.
    QXmlStreamReader xml(&metainfo);
    std::map<std::string, std::string> first;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const std::string element = xml.name().toString().toStdString();
        if (first.count(element)) {
            continue;
        }
        if (element == "release") {
            first[element] =
                xml.attributes().value(QStringLiteral("version")).toString().toStdString();
        } else if (element == "id" || element == "launchable") {
            first[element] = xml.readElementText().toStdString();
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(first["id"], kAppId);
    EXPECT_EQ(first["launchable"], kAppId + ".desktop");
    EXPECT_EQ(first["release"], KORVATH_VERSION) << "the newest release is not this version";

    // The theme lookup a desktop does finds the icon at every size it comes in
    // (the theme's folders say which size each holds), and each size is the
    // picture drawn for it.
    const QIcon icon = QIcon::fromTheme(QString::fromStdString(kAppId));
    ASSERT_FALSE(icon.isNull()) << "no icon " << kAppId << " in the hicolor theme";
    std::vector<int> found;
    for (const QSize& size : icon.availableSizes()) {
        found.push_back(size.width());
    }
    std::sort(found.begin(), found.end());
    std::vector<int> sizes;
    const std::vector<QImage> committed = CommittedIcons(&sizes);
    ASSERT_FALSE(committed.empty());
    EXPECT_EQ(found, sizes);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string size = std::to_string(sizes[i]) + "x" + std::to_string(sizes[i]);
        const QImage installed(QString::fromStdString(
            package->Usr("share/icons/hicolor/" + size + "/apps/" + kAppId + ".png").string()));
        EXPECT_TRUE(installed.convertToFormat(QImage::Format_ARGB32) == committed[i]) << size;
    }
}

TEST_F(PackageTest, InstalledProgramShowsItsWindowAndKeepsOneInstance) {
    const std::string program = package->Usr("bin/korvath-downloader").string();
    const std::string windowClass =
        DesktopEntry(package->Usr("share/applications/" + kAppId + ".desktop"))["StartupWMClass"];
    ASSERT_FALSE(windowClass.empty());

    CDownloaderRun run(display->Name());
    auto first = run.Start({}, program);
    ASSERT_TRUE(first->WaitForLine(kShown)) << first->Output();

    // The program's top-level window: its class is the one the desktop entry
    // names, and unlike the panes it is nobody's transient.
    std::string window;
    ASSERT_TRUE(PollCommand(
        [&] {
            const auto [code, ids] = display->Run("xdotool search --all --onlyvisible --pid " +
                                                  std::to_string(first->Pid()) + " --class " +
                                                  Quote("^" + windowClass + "$"));
            std::istringstream list(ids);
            for (std::string id; list >> id;) {
                if (display->Run("xprop -id " + id + " WM_TRANSIENT_FOR")
                        .second.find("not found") != std::string::npos) {
                    window = id;
                    return true;
                }
            }
            return false;
        },
        20s))
        << "no window of class " << windowClass << "\n"
        << first->Output();

    // The path field's page, from the installed program's own "res" address,
    // shows the save folder: ink on the field's dark ground. A page that did not
    // load leaves the bare failure picture there.
    CLauncherWindow layout(u"BG");
    FillMainWindowTables(layout);
    const PaneSpec& pathPane = layout.paneSpecs.front();
    const QImage failure(QStringLiteral(":/png/") + QString::fromStdU16String(pathPane.failImage));
    ASSERT_FALSE(failure.isNull());
    const std::string shot = run.Scratch() + "/screen.png";
    const auto ink = [&] {
        const std::string geometry = display->Run("xdotool getwindowgeometry " + window).second;
        std::smatch at;
        if (!std::regex_search(geometry, at, std::regex(R"(Position: (\d+),(\d+))")) ||
            display->Run("import -window root " + Quote(shot)).first != 0) {
            return 0;
        }
        const QImage screen = QImage(QString::fromStdString(shot));
        const QRect field(std::stoi(at[1]) + pathPane.x, std::stoi(at[2]) + pathPane.y,
                          failure.width(), failure.height());
        int pixels = 0;
        for (int y = field.top(); y <= field.bottom(); ++y) {
            for (int x = field.left(); x <= field.right(); ++x) {
                const QRgb pixel = screen.pixel(x, y);
                pixels += std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) >= 0x60;
            }
        }
        return pixels;
    };
    EXPECT_TRUE(PollCommand([&] { return ink() > 20; }, 20s))
        << "the path field shows no text (" << ink() << " light pixels)";

    // Another program's window over it; a second start ends with -1 and
    // brings the first to the front.
    CChildProcess cover({"/usr/bin/xlogo", "-geometry", "1024x768+0+0"},
                        {{"DISPLAY", display->Name()}}, run.Scratch() + "/xlogo.log");
    std::string coverId;
    ASSERT_TRUE(PollCommand(
        [&] {
            std::istringstream(display->Run("xdotool search --onlyvisible --class xlogo").second) >>
                coverId;
            return !coverId.empty();
        },
        20s));
    ASSERT_TRUE(PollCommand([&] { return StackedAbove(coverId, window); }, 10s))
        << "the other window never came over it";

    auto second = run.Start({}, program);
    EXPECT_EQ(second->Wait(10s), kSecondInstanceExit) << second->Output();
    EXPECT_TRUE(PollCommand([&] { return StackedAbove(window, coverId); }, 10s))
        << "the first window was not raised";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(first->CountLines(kBroughtToFront), 1) << first->Output();
    EXPECT_TRUE(first->Running());
}

TEST(InstalledIconTest, CommittedIconsAreWhatTheSkinGeneratorDraws) {
    const CTempDir drawn;
    const auto [code, log] = RunCommand("QT_QPA_PLATFORM=offscreen " + Quote(KORVATH_MAKE_SKIN) +
                                        " --icons " + Quote(drawn.String()) + " 2>&1");
    ASSERT_EQ(code, 0) << log;
    std::set<std::string> drawnNames;
    std::set<std::string> committedNames;
    for (const auto& entry : fs::directory_iterator(drawn.Path())) {
        drawnNames.insert(entry.path().filename().string());
    }
    for (const auto& entry : fs::directory_iterator(KORVATH_SOURCE_DIR "/resources/icons")) {
        committedNames.insert(entry.path().filename().string());
    }
    ASSERT_EQ(committedNames, drawnNames) << "remake them: make_skin --icons resources/icons";
    // The raster engine's rounding follows the processor's vector unit, so an
    // anti-aliased edge may land a level or two away from the committed one.
    constexpr int kLevels = 4;
    for (const std::string& name : drawnNames) {
        const QImage made = QImage(QString::fromStdString((drawn.Path() / name).string()))
                                .convertToFormat(QImage::Format_ARGB32);
        const QImage kept = QImage(QString::fromStdString(
                                       std::string(KORVATH_SOURCE_DIR "/resources/icons/") + name))
                                .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(made.size(), kept.size()) << name;
        EXPECT_LE(LargestChannelDifference(made, kept), kLevels)
            << name << " differs: remake them with make_skin --icons resources/icons";
    }
}

GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.screen = GuiTestSetup::Screen::Desktop;
    setup.beforeApplication = [] { display = testDesktop; };
    return setup;
}
