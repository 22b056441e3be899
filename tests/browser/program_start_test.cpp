// The program as a player starts it, on the test's desktop.
#include "browser_fixture.h"
#include "downloader_run.h"
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace {

class ProgramStartTest : public testing::Test {
protected:
    void SetUp() override {
        // One flat colour, bannerColour.
        ServeHtml(server, "/banner.html",
                  "<html><body style=\"margin:0;background:#0a14c8\">"
                  "<script>console.log('banner script ran');</script></body></html>");
    }

    // Starts the program with the test's banner and the environment a player has.
    std::unique_ptr<CChildProcess> Start(const EnvironmentChanges& extra = {}) {
        EnvironmentChanges environment = {
            {"KORVATH_BANNER_URL", server.Url("/banner.html")},
            {"QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt},
            {"QT_LOGGING_RULES", std::nullopt},
        };
        environment.insert(environment.end(), extra.begin(), extra.end());
        return run.Start(environment);
    }

    CTestHttpServer server;
    CDownloaderRun run{qEnvironmentVariable("DISPLAY").toStdString()};
};

// Where a window of size opens: centred on the screen, or over its owner.
QRect Centred(QSize size, QRect over = QGuiApplication::primaryScreen()->availableGeometry()) {
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(over.center());
    return placed;
}

const QSize mainWindowSize(628, 364);
const QSize pathDialogSize(508, 164);
// The text fields' panes in their windows.
const QRect mainField(16, 236, 328, 25);
const QRect dialogField(66, 65, 328, 25);

// Whether the field's pane on the screen shows text (the page with the folder
// in it): a dark field with light strokes, not the bare failure picture, the
// skin beneath or the desktop.
bool FieldShowsText(QRect field) {
    const QImage shot = GrabScreen(field);
    int lit = 0;
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            const int brightest = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            lit += brightest >= 0x58 ? 1 : 0;
            dark += brightest < 0x40 ? 1 : 0;
        }
    }
    return lit >= 30 && dark >= shot.width() * shot.height() / 2;
}

const QRect bannerPane(9, 27, 610, 184);
constexpr QRgb bannerColour = 0xFF0A14C8;

// Its lines, without the message trace that the test asked for.
std::vector<std::string> UntracedLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        if (line != kShown && line.rfind("pane shown at ", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool BannerRequested(const CTestHttpServer& server) {
    for (const RecordedRequest& request : server.Requests()) {
        if (request.path == "/banner.html") {
            return true;
        }
    }
    return false;
}

TEST_F(ProgramStartTest, WebEngineNoticesOnlyWhenTheLoggingRulesAskForThem) {
    std::unique_ptr<CChildProcess> quiet = Start();
    ASSERT_TRUE(quiet->WaitForLine(kShown)) << quiet->Output();
    ASSERT_TRUE(WaitUntil([&] { return BannerRequested(server); }));
    // The engine writes its notices while it starts and the pages run.
    Pump(1500);
    EXPECT_EQ(UntracedLines(quiet->Output()), std::vector<std::string>{});
    quiet.reset();

    std::unique_ptr<CChildProcess> asked =
        Start({{"QT_LOGGING_RULES", "qt.webenginecontext.info=true;js.info=true"}});
    ASSERT_TRUE(asked->WaitForLine(kShown)) << asked->Output();
    EXPECT_TRUE(WaitUntil([&] {
        const std::string output = asked->Output();
        return output.find("Init Parameters:") != std::string::npos &&
               output.find("banner script ran") != std::string::npos;
    })) << asked->Output();
}

bool HasPureWhite(const QImage& shot) {
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) {
                return true;
            }
        }
    }
    return false;
}

// The screen from the program's start until both panes show their pages: in
// no frame before a pane's page is there does the pane's place hold white.
TEST_F(ProgramStartTest, PanesShowNoBlankPageBeforeTheirPages) {
    const QRect window = Centred(mainWindowSize);
    struct Watched {
        const char* name;
        QRect area;
        std::function<bool(const QImage&)> painted;
        int framesBefore = 0;
        bool done = false;
    };
    Watched panes[] = {
        {"banner", bannerPane.translated(window.topLeft()),
         [](const QImage& shot) {
             return NearColour(shot.pixel(shot.width() / 2, shot.height() / 2), bannerColour);
         }},
        {"path field", mainField.translated(window.topLeft()), [](const QImage&) { return false; }},
    };
    panes[1].painted = [&](const QImage&) { return FieldShowsText(panes[1].area); };

    std::unique_ptr<CChildProcess> started = Start();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!(panes[0].done && panes[1].done) && elapsed.elapsed() < 20000) {
        for (Watched& pane : panes) {
            if (pane.done) {
                continue;
            }
            const QImage shot = GrabScreen(pane.area);
            if (pane.painted(shot)) {
                pane.done = true;
                continue;
            }
            ++pane.framesBefore;
            if (HasPureWhite(shot)) {
                KeepShot(GrabScreen(window), QStringLiteral("blank_%1").arg(pane.name));
                ADD_FAILURE() << pane.name << ": white in frame " << pane.framesBefore << " at "
                              << elapsed.elapsed() << " ms, before its page";
                pane.done = true;
            }
        }
    }
    for (const Watched& pane : panes) {
        EXPECT_TRUE(pane.done) << pane.name << " never showed its page";
        // Frames from before the window existed until the page: the start was watched.
        EXPECT_GT(pane.framesBefore, 10) << pane.name;
    }
    KeepShot(GrabScreen(window), QStringLiteral("started"));
}

TEST_F(ProgramStartTest, BothTextFieldsLoadWhenTheProgramPathHoldsHashAndQuestionMark) {
    const std::filesystem::path folder = std::filesystem::path(run.Scratch()) / "Korvath #1?";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "korvath-downloader";
    std::filesystem::copy_file(CDownloaderRun::DownloaderProgram(), program);

    EnvironmentChanges environment = {{"KORVATH_BANNER_URL", server.Url("/banner.html")},
                                      {"QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt}};
    std::unique_ptr<CChildProcess> started = run.Start(environment, program.string());
    ASSERT_TRUE(started->WaitForLine(kShown)) << started->Output();
    const QRect window = Centred(mainWindowSize);
    EXPECT_TRUE(WaitUntil([&] { return FieldShowsText(mainField.translated(window.topLeft())); }))
        << "the main window's path field";
    // The banner first: shown later, it would come up over the dialog.
    ASSERT_TRUE(WaitUntil([&] {
        const QRect banner = bannerPane.translated(window.topLeft());
        return NearColour(GrabScreen(banner).pixel(banner.width() / 2, banner.height() / 2),
                          bannerColour);
    }));
    KeepShot(GrabScreen(window), QStringLiteral("unusual_path_main"));

    // The change-location button opens the dialog over the main window.
    ASSERT_TRUE(ClickAt(window.topLeft() + QPoint(405, 248)));
    const QRect dialog = Centred(pathDialogSize, window);
    EXPECT_TRUE(WaitUntil([&] { return FieldShowsText(dialogField.translated(dialog.topLeft())); }))
        << "the path dialog's field";
    KeepShot(GrabScreen(window), QStringLiteral("unusual_path_dialog"));
}

} // namespace
