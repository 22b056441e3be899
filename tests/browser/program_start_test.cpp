// The program as a player starts it, on the test's desktop.
#include "browser_fixture.h"
#include "downloader_run.h"
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class ProgramStartTest : public testing::Test {
protected:
    void SetUp() override {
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

// Its lines, without the message trace that the test asked for.
std::vector<std::string> UntracedLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        if (line != "main window shown") {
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
    ASSERT_TRUE(quiet->WaitForLine("main window shown")) << quiet->Output();
    ASSERT_TRUE(WaitUntil([&] { return BannerRequested(server); }));
    // The engine writes its notices while it starts and the pages run.
    Pump(1500);
    EXPECT_EQ(UntracedLines(quiet->Output()), std::vector<std::string>{});
    quiet.reset();

    std::unique_ptr<CChildProcess> asked =
        Start({{"QT_LOGGING_RULES", "qt.webenginecontext.info=true;js.info=true"}});
    ASSERT_TRUE(asked->WaitForLine("main window shown")) << asked->Output();
    EXPECT_TRUE(WaitUntil([&] {
        const std::string output = asked->Output();
        return output.find("Init Parameters:") != std::string::npos &&
               output.find("banner script ran") != std::string::npos;
    })) << asked->Output();
}

} // namespace
