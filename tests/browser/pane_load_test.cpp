/*
 * Loads pages from a local HTTP server into real panes and checks both the messages their owner
 * receives and the pixels on the screen. A typical test serves its pages, creates a pane inside
 * the owner window, waits for WM_PANE_LOADED, and then compares the recorded messages, the widget
 * state and a screen shot. The load message carries the pane in wParam and 0 or 1 in lParam for
 * success or failure. Painting can lag behind that message, so pixel checks that follow a load are
 * mostly polled. Checks that something does not happen first let events run for a fixed time.
 */
#include "browser_fixture.h"
#include "ie_frame_qt.h"
#include "picture_qt.h"
#include "region.h"
#include "res_scheme_handler_qt.h"
#include "skin_image.h"
#include "test_http_server.h"

#include <QDesktopServices>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Used both to register the page and to build its address, and compared with the server's request
// log in the icon test.
const char bannerPath[] = "/zelk/downloader/v1/banner.html";

// The banner in one flat colour, so the screen shows whether it is there.
const char bannerPage[] = "<!DOCTYPE html><html><head><title>banner</title></head>"
                          "<body style=\"margin:0;background:#0a14c8\"></body></html>";
// The same colour as the background in bannerPage, #0a14c8.
constexpr QRgb bannerColour = 0xFF0A14C8;

// The messages identify a pane by its CPane address. The cast to the base comes first because a
// base class may sit at a different address than the whole object, and reinterpret_cast alone
// would not adjust for that.
uintptr_t PaneParam(CIEFrame& pane) {
    return reinterpret_cast<uintptr_t>(static_cast<CPane*>(&pane));
}

QString Url(const CTestHttpServer& server, const std::string& path) {
    return QString::fromStdString(server.Url(path));
}

class PaneLoadTest : public testing::Test {
protected:
    // Creates the banner-sized pane inside the owner at offset (30, 40).
    QWidget* Create(const QString& url,
                    const QString& failImage = QStringLiteral("LINKFAILED.PNG")) {
        return MakePane(pane, owner, failImage, url, 30, 40);
    }

    // Satisfied by count or more messages, so tests that need an exact number check Count
    // separately afterwards.
    bool WaitForLoaded(size_t count) {
        return WaitUntil([&] { return owner.Count(WM_PANE_LOADED) >= count; });
    }

    // Declared before the pane, so it is destroyed after it: members go in reverse order.
    COwnerWindow owner;
    CIEFrame pane;
};

TEST_F(PaneLoadTest, BannerShowsAtItsPositionWhenLoaded) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath, bannerPage);

    QWidget* window = Create(Url(server, bannerPath));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window, pane.Widget());
    EXPECT_FALSE(window->isVisible()) << "a pane shows itself only once its page has loaded";
    EXPECT_EQ(window->parentWidget(), owner.Widget());
    // Part of the owner's window, not a window of its own that the program
    // would have to place (which a Wayland client cannot do).
    EXPECT_FALSE(window->isWindow());

    ASSERT_TRUE(WaitForLoaded(1));
    const RecordedMessage loaded = owner.Messages(WM_PANE_LOADED).at(0);
    EXPECT_EQ(loaded.wParam, PaneParam(pane));
    EXPECT_EQ(loaded.lParam, 0);
    EXPECT_EQ(pane.failed, 0u);
    EXPECT_TRUE(window->isVisible());
    // The native handle must lead back to the same pane object.
    EXPECT_EQ(PaneFromWindow(HandleFromWidget(window)), &pane);
    EXPECT_EQ(window->geometry(), QRect(30, 40, 610, 184));
    // The owner's top-left corner on the screen plus the pane's offset, in the size of the banner.
    const QRect expected(owner.Widget()->geometry().topLeft() + QPoint(30, 40), QSize(610, 184));
    EXPECT_EQ(ScreenRect(window), expected);
    // The visible shape comes from the alpha of the failure picture even though the page loaded
    // well.
    EXPECT_EQ(window->mask(), ToQRegion(RegionFromAlpha(*pane.failPicture, 610, 184)));

    // On screen: the page inside, the owner through the transparent corners.
    QImage shot;
    // The load message can come before the page is painted, so the shot is repeated until the
    // centre (305, 92) of the 610 x 184 pane has the page's colour. The last shot stays in shot
    // for the corner checks below.
    ASSERT_TRUE(WaitUntil([&] {
        shot = GrabScreen(expected);
        return NearColour(shot.pixel(305, 92), bannerColour);
    })) << "centre pixel "
        << std::hex << shot.pixel(305, 92);
    KeepShot(GrabScreen(owner.Widget()->geometry()), QStringLiteral("banner_loaded"));
    // Pixels (1, 1) and (608, 182) lie just inside opposite corners, where the mask lets the owner
    // show. At x = cornerSize the top edge already belongs to the page.
    EXPECT_TRUE(NearColour(shot.pixel(1, 1), ownerColour)) << std::hex << shot.pixel(1, 1);
    EXPECT_TRUE(NearColour(shot.pixel(608, 182), ownerColour));
    EXPECT_TRUE(NearColour(shot.pixel(cornerSize, 1), bannerColour));

    // Gives a stray second load or click message time to arrive before the counts are checked.
    Pump(300);
    EXPECT_EQ(owner.Count(WM_PANE_LOADED), 1u);
    EXPECT_EQ(owner.Count(WM_PANE_CLICKED), 0u);
}

// A page the same colour as an empty view cannot be recognised by its pixels, so this covers the
// case where the pane has to uncover the page without such a sign.
TEST_F(PaneLoadTest, AllWhitePageStillShows) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath, "<html><body style=\"background:#ffffff\"></body></html>");
    QWidget* window = Create(Url(server, bannerPath));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitForLoaded(1));
    EXPECT_TRUE(window->isVisible());
    // Nothing tells the page from the view's own white, so the owner's look
    // stays over it for a while...
    Pump(100);
    EXPECT_TRUE(NearColour(GrabScreen(ScreenRect(window)).pixel(305, 92), ownerColour));
    // ...but the page comes.
    EXPECT_TRUE(WaitUntil(
        [&] { return NearColour(GrabScreen(ScreenRect(window)).pixel(305, 92), 0xFFFFFFFF, 0); }));
}

TEST_F(PaneLoadTest, InnerFramesAreNotReported) {
    CTestHttpServer server;
    // The inner frame loads with the page, then navigates on its own and tells
    // the top document by its title when its second document is in.
    ServeHtml(server, bannerPath,
              "<!DOCTYPE html><html><head><title>outer</title></head><body>"
              "<iframe id=\"inner\" src=\"/frame1.html\"></iframe></body></html>");
    // The 50 ms delay makes the second navigation separate from the outer page's own load, which
    // is where an extra report could arise.
    ServeHtml(server, "/frame1.html",
              "<html><body>one<script>"
              "setTimeout(function () { location.href = '/frame2.html'; }, 50);"
              "</script></body></html>");
    ServeHtml(server, "/frame2.html",
              "<html><body onload=\"parent.document.title = 'frame2 in'\">"
              "two</body></html>");

    ASSERT_NE(Create(Url(server, bannerPath)), nullptr);
    ASSERT_TRUE(WaitForLoaded(1));
    EXPECT_EQ(owner.Messages(WM_PANE_LOADED).at(0).lParam, 0);
    // The title changes only in the onload of the second inner document, so from here on the inner
    // navigation is known to have finished.
    ASSERT_TRUE(WaitUntil([&] { return pane.Browser()->title() == QStringLiteral("frame2 in"); }));
    Pump(300);
    EXPECT_EQ(owner.Count(WM_PANE_LOADED), 1u) << "only the top-level document is reported";
}

// One way for a load to fail. With status 0 the body is not used, because the address then points
// at a refused port.
struct FailureCase {
    const char* name;
    int status; // 0: nothing listens on the port
    const char* body;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class PaneFailureTest : public PaneLoadTest, public testing::WithParamInterface<FailureCase> {};

// Runs once per FailureCase and covers two loads: the failing one, which swaps the page for the
// picture, and a good one afterwards, which must not undo that.
TEST_P(PaneFailureTest, ShowsTheFailurePictureAndKeepsReportingFailure) {
    const FailureCase& failure = GetParam();
    CTestHttpServer server;
    ServeHtml(server, "/other.html", bannerPage);
    // Answers with the status and body of the current case. It is registered for the refused case
    // too, where the pane's address does not lead to this server.
    server.Server().Get(bannerPath, [&](const httplib::Request&, httplib::Response& response) {
        response.status = failure.status;
        response.set_content(failure.body, "text/html");
    });
    CRefusedPort refused;
    const QString url = failure.status == 0 ? QString::fromStdString(refused.Url(bannerPath))
                                            : Url(server, bannerPath);

    QWidget* window = Create(url);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitForLoaded(1));
    const RecordedMessage loaded = owner.Messages(WM_PANE_LOADED).at(0);
    EXPECT_EQ(loaded.wParam, PaneParam(pane));
    EXPECT_EQ(loaded.lParam, 1);
    EXPECT_EQ(pane.failed, 1u);
    EXPECT_TRUE(window->isVisible());
    // The pane's own window is visible while the browser view inside it is hidden.
    EXPECT_FALSE(pane.Browser()->isVisible()) << "the failure picture takes the page's place";

    QImage shot;
    const QRect area = ScreenRect(window);
    ASSERT_TRUE(WaitUntil([&] {
        shot = GrabScreen(area);
        return NearColour(shot.pixel(305, 92), linkFailedColour);
    })) << "centre pixel "
        << std::hex << shot.pixel(305, 92);
    // The picture colours the top edge from cornerSize on, while the outermost corner pixel still
    // shows the owner through the mask.
    EXPECT_TRUE(NearColour(shot.pixel(cornerSize, 0), linkFailedColour));
    EXPECT_TRUE(NearColour(shot.pixel(0, 0), ownerColour)) << "the pane's shape is the picture's";
    KeepShot(GrabScreen(owner.Widget()->geometry()), QStringLiteral("failed_") + failure.name);

    // A later document that loads fine is still reported as a failure.
    pane.Browser()->load(QUrl(Url(server, "/other.html")));
    // The second message proves that the good document was loaded, so the checks below do not
    // merely see the state left by the first failure.
    ASSERT_TRUE(WaitForLoaded(2));
    EXPECT_EQ(owner.Messages(WM_PANE_LOADED).at(1).lParam, 1);
    EXPECT_FALSE(pane.Browser()->isVisible());
    EXPECT_TRUE(NearColour(GrabScreen(area).pixel(305, 92), linkFailedColour));
    EXPECT_EQ(pane.GetFieldText(), QString());
}

INSTANTIATE_TEST_SUITE_P(Failures, PaneFailureTest,
                         testing::Values(FailureCase{"refused", 0, ""},
                                         FailureCase{"not_found", 404, "<html>missing</html>"},
                                         FailureCase{"not_found_empty", 404, ""},
                                         FailureCase{"server_error", 500, "<html>oops</html>"}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             // Becomes the suffix of the test name, so case names must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(PaneLoadTest, ClickIsReportedThenFollowsTheLink) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath,
              "<!DOCTYPE html><html><body style=\"margin:0\">"
              "<a href=\"/second.html\" style=\"display:block;width:100%;"
              "height:184px;background:#0a14c8\">news</a></body></html>");
    ServeHtml(server, "/second.html", "<html><head><title>second</title></head></html>");
    std::vector<uint32_t> order;
    // Notes each message as it comes in, because the order between the different message kinds is
    // checked at the end.
    owner.onMessage = [&](const RecordedMessage& message) { order.push_back(message.message); };

    QWidget* window = Create(Url(server, bannerPath));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitForLoaded(1));
    // The link fills the whole pane, so once its colour is at the centre a click there is sure to
    // hit it.
    ASSERT_TRUE(WaitUntil(
        [&] { return NearColour(GrabScreen(ScreenRect(window)).pixel(305, 92), bannerColour); }));

    ASSERT_TRUE(ClickAt(ScreenRect(window).center()));
    ASSERT_TRUE(WaitForLoaded(2));
    ASSERT_EQ(owner.Count(WM_PANE_CLICKED), 1u);
    const RecordedMessage clicked = owner.Messages(WM_PANE_CLICKED).at(0);
    EXPECT_EQ(clicked.wParam, PaneParam(pane));
    EXPECT_EQ(pane.Browser()->url().path(), QStringLiteral("/second.html"));
    EXPECT_EQ(owner.Messages(WM_PANE_LOADED).at(1).lParam, 0);
    // The click has to be reported before the load of the page it leads to.
    const std::vector<uint32_t> expected = {WM_PANE_LOADED, WM_PANE_CLICKED, WM_PANE_LOADED};
    EXPECT_EQ(order, expected);
}

// The page asks for a new window twice, once from a script while loading and once through a link
// with target _blank. Only the clicked link may reach the desktop's browser, and the pane itself
// has to stay on the banner.
TEST_F(PaneLoadTest, NewWindowLinksOpenInTheWebBrowserOnlyOnAClick) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath,
              "<!DOCTYPE html><html><body style=\"margin:0\">"
              "<a href=\"/news.html\" target=\"_blank\" style=\"display:block;width:100%;"
              "height:184px;background:#0a14c8\">news</a>"
              "<script>window.open('/popup.html');</script></body></html>");
    ServeHtml(server, "/news.html", "<html>news</html>");
    CUrlRecorder browser;
    // Diverts http addresses opened through QDesktopServices to the recorder's open slot, so no
    // real browser starts. The handler applies to the whole process.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");

    QWidget* window = Create(Url(server, bannerPath));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitForLoaded(1));
    ASSERT_TRUE(WaitUntil(
        [&] { return NearColour(GrabScreen(ScreenRect(window)).pixel(305, 92), bannerColour); }));
    ASSERT_TRUE(ClickAt(ScreenRect(window).center()));
    // The result is kept instead of asserted at once, so a timeout here does not return before the
    // handler is removed.
    const bool opened = WaitUntil([&] { return !browser.urls.isEmpty(); });
    // Leaves time for an unwanted second address to show up.
    Pump(200);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    ASSERT_TRUE(opened);
    ASSERT_EQ(browser.urls.size(), 1) << "a script's own window.open is not followed";
    EXPECT_EQ(browser.urls.at(0).toString(), Url(server, "/news.html"));
    EXPECT_EQ(pane.Browser()->url().path(), QString::fromLatin1(bannerPath));
    EXPECT_EQ(owner.Count(WM_PANE_CLICKED), 1u);
    EXPECT_EQ(owner.Count(WM_PANE_LOADED), 1u);
}

TEST_F(PaneLoadTest, CloseRequestGoesToTheOwner) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath, bannerPage);
    QWidget* window = Create(Url(server, bannerPath));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitForLoaded(1));

    // close() returns false when the widget declines the request. The owner learns of it through
    // KWM_CLOSE and decides what happens.
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(KWM_CLOSE) == 1; }));
    EXPECT_EQ(owner.Messages(KWM_CLOSE).at(0).wParam, 0u);
    EXPECT_EQ(pane.Widget(), window);
    EXPECT_TRUE(window->isVisible()) << "the pane itself stays";
}

TEST_F(PaneLoadTest, NoPageIconIsFetched) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath, bannerPage);
    // Served so that a request for it would be answered normally and still show in the log.
    ServeHtml(server, "/favicon.ico", "");
    ASSERT_NE(Create(Url(server, bannerPath)), nullptr);
    ASSERT_TRUE(WaitForLoaded(1));
    // An icon would be asked for right after the document.
    Pump(1000);
    std::vector<std::string> paths;
    for (const RecordedRequest& request : server.Requests()) {
        paths.push_back(request.path);
    }
    // Comparing the whole list also catches a repeated request for the banner or one for any other
    // path.
    EXPECT_EQ(paths, std::vector<std::string>{bannerPath});
}

TEST(PaneProcessTest, PanesOfEverySiteShareOneRenderer) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath, bannerPage);
    COwnerWindow owner;
    // The carried text page, the banner's host, and the same host by another name.
    const QString urls[] = {
        CResSchemeHandler::TextPageUrl(),
        Url(server, bannerPath),
        QString::fromStdString("http://localhost:" + std::to_string(server.Port()) + bannerPath),
    };
    // Holding the panes by pointer keeps their addresses stable while the vector grows. Declared
    // after the owner, they are destroyed before it.
    std::vector<std::unique_ptr<CIEFrame>> panes;
    for (const QString& url : urls) {
        panes.push_back(std::make_unique<CIEFrame>());
        ASSERT_NE(MakePane(*panes.back(), owner, QStringLiteral("LOADFAILED.PNG"), url, 0, 0),
                  nullptr);
    }
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PANE_LOADED) == panes.size(); }));
    for (const RecordedMessage& loaded : owner.Messages(WM_PANE_LOADED)) {
        EXPECT_EQ(loaded.lParam, 0);
    }
    const qint64 renderer = panes[0]->Browser()->page()->renderProcessPid();
    // Without this check, three panes with no renderer process would all return 0 and pass the
    // comparison below.
    EXPECT_GT(renderer, 0);
    for (const auto& pane : panes) {
        EXPECT_EQ(pane->Browser()->page()->renderProcessPid(), renderer)
            << pane->Browser()->url().toString().toStdString();
    }
}

// The picture is needed even before a page fails, as it gives the pane its shape. Without it
// creation returns null and leaves neither window nor browser behind.
TEST_F(PaneLoadTest, MissingFailurePictureMakesNoPane) {
    EXPECT_EQ(Create(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("NOSUCH.PNG")), nullptr);
    EXPECT_EQ(pane.Window(), nullptr);
    EXPECT_EQ(pane.Browser(), nullptr);
}

// Here the pane object is held by pointer, so the test can destroy the owner's widget first and
// the pane afterwards, the reverse of the usual order.
TEST(PaneLifetimeTest, PaneWindowGoesWithItsOwner) {
    CTestHttpServer server;
    ServeHtml(server, bannerPath, bannerPage);
    COwnerWindow owner;
    auto pane = std::make_unique<CIEFrame>();
    ASSERT_NE(
        MakePane(*pane, owner, QStringLiteral("LINKFAILED.PNG"), Url(server, bannerPath), 0, 0),
        nullptr);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PANE_LOADED) == 1; }));

    owner.DestroyWidget();
    EXPECT_EQ(pane->Window(), nullptr);
    EXPECT_EQ(pane->Browser(), nullptr);
    // The frame outlives its window harmlessly.
    EXPECT_EQ(pane->GetFieldText(), QString());
    // With no browser left, the text has nowhere to go, and the call just has to return.
    pane->SetFieldText(QStringLiteral("x"));
    pane.reset();
    // Runs events still queued from the teardown, so a late one that touches the deleted pane
    // would surface within this test.
    Pump(100);
}

} // namespace
