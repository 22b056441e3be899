/*
 * Runs the one-line text page in a real browser pane and checks the mapping from res addresses to
 * the embedded resources behind it. A pane is opened on an owner window, which gets WM_PANE_LOADED
 * with lParam 0 for a loaded page or 1 for a failed one. After that the tests look from three
 * sides: scripts run in the page, the pane's own field calls, and pixels grabbed from the screen.
 * Page, input and screen change asynchronously, so steps wait for a visible effect before the next
 * one builds on it.
 */
#include "browser_fixture.h"
#include "ie_frame_qt.h"
#include "res_scheme_handler_qt.h"
#include "test_http_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString TextPageUrl() {
    return CResSchemeHandler::TextPageUrl();
}

// Asks the page itself, so that a test can compare it with what the pane reports through
// GetFieldText. If the script gives no JSON object, the result is empty: value and colour then
// read as empty strings and disabled as false.
QJsonObject FieldState(CIEFrame& pane) {
    const QVariant state = RunScript(
        pane.Browser()->page(),
        QStringLiteral("JSON.stringify({value: document.getElementById('text').value,"
                       " disabled: document.getElementById('text').disabled,"
                       " colour: getComputedStyle(document.getElementById('text')).color})"));
    return QJsonDocument::fromJson(state.toString().toUtf8()).object();
}

class TextPageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(MakePane(pane, owner, QStringLiteral("LOADFAILED.PNG"), TextPageUrl(), 66, 65),
                  nullptr);
        ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PANE_LOADED) == 1; }));
        // lParam 0 reports success. A failed load sends the same message with 1, so the count
        // alone would not tell them apart.
        ASSERT_EQ(owner.Messages(WM_PANE_LOADED).at(0).lParam, 0) << "the page carried inside";
    }

    // Clicks into the field and waits until it has the keyboard.
    void FocusField() {
        QWidget* window = pane.Widget();
        ASSERT_TRUE(ClickAt(ScreenRect(window).topLeft() + QPoint(150, 12)));
        // The click takes effect some time after it is sent. A page can have an active element
        // without owning the keyboard, so hasFocus() is needed too; otherwise typed keys could go
        // elsewhere.
        ASSERT_TRUE(WaitUntil([&] {
            return RunScript(pane.Browser()->page(),
                             QStringLiteral("document.activeElement && "
                                            "document.activeElement.id === 'text' && "
                                            "document.hasFocus()"))
                .toBool();
        }));
    }

    // Declared before the pane, so it is destroyed after it and outlives the pane that reports to
    // it.
    COwnerWindow owner;
    CIEFrame pane;
};

TEST_F(TextPageTest, PageIsServedFromTheExecutable) {
    QWebEnginePage* page = pane.Browser()->page();
    EXPECT_EQ(pane.Browser()->title(), QStringLiteral("single line text"));
    const QJsonObject look = QJsonDocument::fromJson(RunScript(page, QStringLiteral(R"JS(
                (function () {
                    var body = document.body, field = document.getElementById('text');
                    var bs = getComputedStyle(body), fs = getComputedStyle(field);
                    return JSON.stringify({
                        bodyId: body.id, scroll: body.getAttribute('scroll'),
                        bodyMargin: bs.marginTop, bodyBackground: bs.backgroundColor,
                        type: field.type, maxLength: field.maxLength,
                        width: fs.width, height: fs.height, colour: fs.color,
                        border: fs.borderTopStyle, align: fs.verticalAlign,
                        picture: fs.backgroundImage, repeat: fs.backgroundRepeat,
                        scrollbars: innerWidth > document.documentElement.clientWidth ||
                                    innerHeight > document.documentElement.clientHeight
                    });
                })())JS"))
                                                         .toString()
                                                         .toUtf8())
                                 .object();
    EXPECT_EQ(look["bodyId"].toString(), "body");
    EXPECT_EQ(look["scroll"].toString(), "no");
    EXPECT_EQ(look["bodyMargin"].toString(), "0px");
    EXPECT_EQ(look["bodyBackground"].toString(), "rgb(34, 37, 39)");
    EXPECT_EQ(look["type"].toString(), "text");
    EXPECT_EQ(look["maxLength"].toInt(), 256);
    EXPECT_EQ(look["width"].toString(), "308px");
    EXPECT_EQ(look["height"].toString(), "24px");
    EXPECT_EQ(look["colour"].toString(), "rgb(255, 255, 255)");
    EXPECT_EQ(look["border"].toString(), "none");
    EXPECT_EQ(look["align"].toString(), "bottom");
    EXPECT_TRUE(look["picture"].toString().endsWith("/loadfailed.png\")"))
        << look["picture"].toString().toStdString();
    EXPECT_EQ(look["repeat"].toString(), "no-repeat");
    // innerWidth and innerHeight include a scrollbar while clientWidth and clientHeight leave it
    // out, so a difference means that one is shown.
    EXPECT_FALSE(look["scrollbars"].toBool());

    // The field's picture comes through the same scheme, whatever the case of its name.
    RunScript(page,
              QStringLiteral("var probe = new Image();"
                             "probe.onload = function () {"
                             "  document.title = probe.naturalWidth + 'x' + probe.naturalHeight; };"
                             "probe.onerror = function () { document.title = 'missing'; };"
                             "probe.src = 'LoadFailed.Png'; 0"));
    // The image loads after the script has returned. Both handlers change the title, so the wait
    // also ends for a missing picture, and the next check tells the two outcomes apart.
    ASSERT_TRUE(WaitUntil([&] { return pane.Browser()->title() != "single line text"; }));
    EXPECT_EQ(pane.Browser()->title(), QStringLiteral("328x25"));

    QFile served(CResSchemeHandler::ResourcePath(QStringLiteral("/p/single_line_text.html")));
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    EXPECT_TRUE(served.readAll().startsWith(
        "\xEF\xBB\xBF<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""));
}

TEST_F(TextPageTest, FieldWritesInTheSkinFaceWithPadding) {
    QWebEnginePage* page = pane.Browser()->page();
    // The face comes from the program like the page, and the field writes in it.
    const QJsonObject face = QJsonDocument::fromJson(RunScript(page, QStringLiteral(R"JS(
                (function () {
                    var field = document.getElementById('text'), style = getComputedStyle(field);
                    var faces = [];
                    document.fonts.forEach(function (f) { faces.push(f.family + ' ' + f.status); });
                    return JSON.stringify({
                        family: style.fontFamily, faces: faces.join(','),
                        usable: document.fonts.check(style.font),
                        left: style.paddingLeft, right: style.paddingRight,
                        width: field.offsetWidth, height: field.offsetHeight
                    });
                })())JS"))
                                                         .toString()
                                                         .toUtf8())
                                 .object();
    EXPECT_TRUE(face["family"].toString().startsWith("\"Korvath Label\""))
        << face["family"].toString().toStdString();
    EXPECT_EQ(face["faces"].toString(), "Korvath Label loaded");
    // check() can also answer true for a family the page has no face for, so it counts only
    // together with the loaded status above.
    EXPECT_TRUE(face["usable"].toBool());
    // A few pixels between the frame and the text, inside the field's own size.
    for (const char* side : {"left", "right"}) {
        // "5px" becomes 5. toInt() gives 0 for a fraction such as "4.5", which the lower bound
        // then rejects.
        const int padding = face[side].toString().remove("px").toInt();
        EXPECT_GE(padding, 3) << side;
        EXPECT_LE(padding, 8) << side;
    }
    // offsetWidth includes the padding. Three pixels on either side, added outside a width of 308,
    // would make it 314, so this holds only if the padding is taken from the field's own size.
    EXPECT_EQ(face["width"].toInt(), 308);
    EXPECT_EQ(face["height"].toInt(), 24);
}

TEST_F(TextPageTest, FocusRingLinesThePaneInsideTheFrame) {
    constexpr QRgb ringColour = 0xFFC9A052;
    const QRect area = ScreenRect(WidgetFromHandle(pane.Window()));
    // The middles of the four edges (the corners are the failure picture's
    // transparent ones).
    const QPoint edges[] = {{0, 12}, {area.width() - 1, 12}, {160, 0}, {160, area.height() - 1}};
    const auto ringShown = [&] {
        const QImage shot = GrabScreen(area);
        for (QPoint edge : edges) {
            if (!NearColour(shot.pixel(edge), ringColour, 12)) {
                return false;
            }
        }
        return true;
    };
    // Without this look before the click, a pane that shows the ring from the start would pass.
    EXPECT_FALSE(ringShown());
    FocusField();
    EXPECT_TRUE(WaitUntil(ringShown, 3000));
    KeepShot(GrabScreen(area.adjusted(-4, -4, 4, 4)), QStringLiteral("text_focused"));
}

TEST_F(TextPageTest, FieldWritesReadsAndDisables) {
    EXPECT_EQ(pane.GetFieldText(), QString());
    // Parts of this text can spoil a write that goes through a script or a template: quotes and
    // the backslash can end or alter a string literal, %1 and %2 are what QString::arg() replaces,
    // and the Chinese characters need an encoding that keeps them.
    const QString folder = QStringLiteral("/home/玩家/Korvath客户端 \"1\" \\ ' %1 %2");
    pane.SetFieldText(folder);
    EXPECT_EQ(pane.GetFieldText(), folder) << "the pane's own write is read back at once";
    // The check above goes through the pane; this one asks the page whether the text really
    // arrived there.
    EXPECT_EQ(FieldState(pane)["value"].toString(), folder);
    EXPECT_FALSE(FieldState(pane)["disabled"].toBool());
    Pump(200);
    KeepShot(GrabScreen(owner.Widget()->geometry()), QStringLiteral("text_written"));

    DisableField(&pane);
    const QJsonObject disabled = FieldState(pane);
    EXPECT_TRUE(disabled["disabled"].toBool());
    EXPECT_NE(disabled["colour"].toString(), "rgb(255, 255, 255)") << "a disabled field is greyed";
    Pump(200);
    KeepShot(GrabScreen(owner.Widget()->geometry()), QStringLiteral("text_disabled"));
    EXPECT_EQ(pane.GetFieldText(), folder);
}

TEST_F(TextPageTest, TypedTextIsWhatTheFieldReturns) {
    FocusField();
    EXPECT_TRUE(WaitUntil([&] { return owner.Count(WM_PANE_CLICKED) == 1; }));
    ASSERT_TRUE(Xdotool({"type", "--delay", "5", "Korvath 42/x"}));
    ASSERT_TRUE(WaitUntil([&] { return pane.GetFieldText() == "Korvath 42/x"; }))
        << pane.GetFieldText().toStdString();

    // The page keeps at most 256 characters, and so does the kept value.
    pane.SetFieldText(QString());
    // The field keeps the focus but was emptied first: the 12 characters typed above would
    // otherwise count towards the limit and leave room for 244 of these.
    ASSERT_TRUE(Xdotool({"type", "--delay", "1", QString(300, QLatin1Char('k'))}));
    ASSERT_TRUE(WaitUntil([&] { return FieldState(pane)["value"].toString().size() == 256; }));
    // Of the 300 keys 44 must be dropped. The wait above ends at the 256th, so this pause lets
    // later ones arrive before the length is judged again.
    Pump(200);
    EXPECT_EQ(pane.GetFieldText(), QString(256, QLatin1Char('k')));
    EXPECT_EQ(FieldState(pane)["value"].toString(), QString(256, QLatin1Char('k')));
}

TEST(TextPageFailureTest, FailedTextPaneReadsEmpty) {
    COwnerWindow owner;
    CIEFrame pane;
    CRefusedPort refused;
    QWidget* window = MakePane(pane, owner, QStringLiteral("LOADFAILED.PNG"),
                               QString::fromStdString(refused.Url("/")), 66, 65);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PANE_LOADED) == 1; }));
    EXPECT_EQ(owner.Messages(WM_PANE_LOADED).at(0).lParam, 1);
    ASSERT_TRUE(WaitUntil([&] {
        return NearColour(GrabScreen(ScreenRect(window)).pixel(160, 12), loadFailedColour);
    }));
    KeepShot(GrabScreen(owner.Widget()->geometry()), QStringLiteral("text_failed"));

    // Even the real page, loaded later, stays behind the failure picture.
    pane.Browser()->load(QUrl(TextPageUrl()));
    // The second load brings its own report, again with lParam 1: the first failure stays in force
    // for this pane although the address is now good.
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PANE_LOADED) == 2; }));
    EXPECT_EQ(owner.Messages(WM_PANE_LOADED).at(1).lParam, 1);
    pane.SetFieldText(QStringLiteral("C:\\x"));
    EXPECT_EQ(pane.GetFieldText(), QString());
}

TEST(ResSchemeTest, NamesMapToTheCarriedResources) {
    struct Row {
        const char* path;
        const char* resource;
        const char* mime;
    };
    // The last part of the path picks the resource, whatever its case, and the folder plays no
    // part. An empty resource with an empty type stands for no match: here an unknown picture, a
    // path without a name, and one that climbs out of the folder with dots.
    const Row rows[] = {
        {"/opt/korvath/downloader/single_line_text.html", ":/pages/single_line_text.html",
         "text/html"},
        {"/opt/korvath/downloader/SINGLE_LINE_TEXT.HTML", ":/pages/single_line_text.html",
         "text/html"},
        {"/opt/korvath/downloader/loadfailed.png", ":/png/LOADFAILED.PNG", "image/png"},
        {"/opt/korvath/downloader/LoadFailed.PNG", ":/png/LOADFAILED.PNG", "image/png"},
        {"/opt/korvath/downloader/korvathlabel.otf", ":/fonts/KorvathLabel.otf", "font/otf"},
        {"/opt/korvath/downloader/BG_1.PNG", "", ""},
        {"/opt/korvath/downloader/", "", ""},
        {"/opt/korvath/downloader/../../etc/passwd", "", ""},
    };
    for (const Row& row : rows) {
        QByteArray mime;
        const QString resource =
            CResSchemeHandler::ResourcePath(QString::fromUtf8(row.path), &mime);
        EXPECT_EQ(resource, QString::fromUtf8(row.resource)) << row.path;
        EXPECT_EQ(mime, QByteArray(row.mime)) << row.path;
        // The comparison above looks at the name alone. This finds a mapping to a resource that
        // was not built into the program.
        if (!resource.isEmpty()) {
            EXPECT_TRUE(QFile::exists(resource)) << resource.toStdString();
        }
    }
}

// Program paths as users install them; none may end or bend the page's address.
const char* const unusualProgramPaths[] = {
    "/opt/Korvath #1/bin/korvath-downloader",
    "/home/玩家/游戏?/korvath-downloader",
    "/srv/100% Korvath/a&b=c;d/korvath-downloader",
    "/tmp/%23%3F/korvath downloader",
};

// Unescaped, # would start the fragment, ? the query, and % could be read as the start of an
// escape. A folder literally named %23%3F must therefore travel as %2523%253F, or it would be
// decoded to #? and the path would no longer match.
TEST(ResSchemeTest, UrlKeepsTheProgramPathWhole) {
    for (const char* path : unusualProgramPaths) {
        const QString program = QString::fromUtf8(path);
        const QUrl url(
            CResSchemeHandler::ResourceUrl(program, QStringLiteral("single_line_text.html")));
        EXPECT_TRUE(url.isValid()) << path;
        EXPECT_EQ(url.scheme(), QStringLiteral("res")) << path;
        EXPECT_FALSE(url.hasQuery()) << path;
        EXPECT_FALSE(url.hasFragment()) << path;
        EXPECT_EQ(url.path(), program + QStringLiteral("/single_line_text.html")) << path;
        EXPECT_EQ(CResSchemeHandler::ResourcePath(url.path()),
                  QStringLiteral(":/pages/single_line_text.html"))
            << path;
    }
}

TEST(TextPageAtUnusualPathTest, PageLoadsAndItsFieldWorks) {
    // The same paths now go through the engine, which parses addresses with its own code, so
    // QUrl's agreement is not enough. A new owner for each path starts the message count from
    // zero.
    for (const char* path : unusualProgramPaths) {
        COwnerWindow owner;
        CIEFrame pane;
        ASSERT_NE(MakePane(pane, owner, QStringLiteral("LOADFAILED.PNG"),
                           CResSchemeHandler::ResourceUrl(QString::fromUtf8(path),
                                                          QStringLiteral("single_line_text.html")),
                           66, 65),
                  nullptr);
        ASSERT_TRUE(WaitUntil([&] { return owner.Count(WM_PANE_LOADED) == 1; })) << path;
        EXPECT_EQ(owner.Messages(WM_PANE_LOADED).at(0).lParam, 0) << path;
        EXPECT_EQ(pane.Browser()->title(), QStringLiteral("single line text")) << path;
        pane.SetFieldText(QString::fromUtf8(path));
        EXPECT_EQ(FieldState(pane)["value"].toString(), QString::fromUtf8(path));
    }
}

TEST(WebEngineSetupTest, SandboxOnlyOffForRootAndUserFlagsKept) {
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray());
    // Splitting at spaces makes the checks below compare whole flags. The user's part must be one
    // flag without spaces, or it could not equal the first piece.
    const QList<QByteArray> flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ');
    // The user's flags stay first.
    ASSERT_FALSE(flags.isEmpty());
    EXPECT_EQ(flags.first(), QByteArray(userChromiumFlags));
    // Chromium refuses to run as root with its sandbox on, so the flag must be there for user id 0
    // and absent for anyone else.
    EXPECT_EQ(flags.contains("--no-sandbox"), geteuid() == 0);
    EXPECT_TRUE(flags.contains("--disable-gpu"));
    // Nothing would read it any more: the programs that this one starts must not inherit it.
    EXPECT_EQ(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray());
}

} // namespace
