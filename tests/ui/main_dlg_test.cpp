// The main window against a scripted HTTP server, in a real window under a
// private X server: states, buttons, texts and the files on disk.
#include "browser_setup.h"
#include "download_test_support.h"
#include "gui_test_setup.h"
#include "ie_frame_qt.h"
#include "installer_settings.h"
#include "installer_starter.h"
#include "main_dlg.h"
#include "main_layout.h"
#include "main_window_handle.h"
#include "manifest_builder.h"
#include "message_loop.h"
#include "path_dlg.h"
#include "progress_text.h"
#include "range_handler.h"
#include "settings.h"
#include "signed_installers.h"
#include "test_http_server.h"
#include "window_message_qt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Positions in the window's Buttons() and buttonSpecs, which share one order. They are not the
// kButton... ids sent with KWM_COMMAND, and reordering the window's buttons means changing them
// here too.
constexpr size_t kClose = 0, kChange = 1, kStart = 2, kPause = 3, kContinue = 4, kInstall = 5;

// The action button shown, by index into the main window's buttons; -1 when
// not exactly one is shown.
int ShownAction(const CMainDlg& window) {
    // Only pause visible gives 3; pause and continue together give -1, as does none. A step that
    // waits for one index thus also checks that the other three action buttons are hidden.
    int shown = -1;
    for (size_t i : {kStart, kPause, kContinue, kInstall}) {
        if (!window.Buttons()[i].hidden) {
            if (shown != -1) {
                return -1;
            }
            shown = static_cast<int>(i);
        }
    }
    return shown;
}

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

std::u16string U(const QString& text) {
    return text.toStdU16String();
}

// Reads the text the window holds for the label, not what is painted. An unknown id gives an empty
// string, the same answer as a label whose text is empty.
QString LabelText(const CMainDlg& window, uint32_t id) {
    for (const LabelSpec& label : window.labelSpecs) {
        if (label.id == id) {
            return Q(label.text);
        }
    }
    return {};
}

// The window's panes are part of it, so raising it after the dialog cannot
// cover them; the field (pane 0), whose page has loaded, shows.
bool PanesInTheirWindow(CLauncherWindow& window) {
    QWidget* top = WidgetFromHandle(window.Window());
    for (size_t i = 0; i < window.paneSpecs.size(); ++i) {
        QWidget* pane = window.PaneAt(i) ? WidgetFromHandle(window.PaneAt(i)->Window()) : nullptr;
        // A pane that is not created yet counts as a failure, so a polling step simply tries
        // again. Both the isWindow() and the window() test must hold: the pane is no top-level
        // window, and its top-level window is this one.
        if (!top || !pane || pane->isWindow() || pane->window() != top ||
            (i == 0 && !pane->isVisible())) {
            return false;
        }
    }
    return top && top->isVisible();
}

// Runs steps one after another inside the window's run, each until it answers
// true, polling every 20 ms; fails the test and ends the run on a time-out.
class CScript {
public:
    using Step = std::function<bool()>;

    // The timer starts here, but it ticks only while an event loop runs, so a script is built
    // before RunModal() and does its work inside it. Declare it after the window and everything
    // its steps capture: it is then destroyed first, and no tick can reach a dead object.
    CScript(CLauncherWindow& window, std::vector<std::pair<const char*, Step>> steps)
        : window(window), steps(std::move(steps)) {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
        timer.start();
    }

private:
    // Takes at most one step per tick and then returns to the event loop, so a message posted by
    // one step can be handled before the next step looks. The timer also ticks in nested loops,
    // such as that of a dialog run from the window.
    void Tick() {
        if (next >= steps.size()) {
            timer.stop();
            return;
        }
        // A step is called again on each tick until it answers true, so code placed before its
        // "return false" runs many times. Expectations and posted messages belong after that
        // check.
        if (steps[next].second()) {
            ++next;
            // The time limit counts for each step alone, not for the script as a whole.
            waited = 0;
        } else if (++waited > 1500) { // 30 s
            ADD_FAILURE() << "timed out at step: " << steps[next].first;
            // Scripts also drive the path dialog, which is no CMainDlg and has no job to report
            // on.
            if (auto* main = dynamic_cast<CMainDlg*>(&window)) {
                ADD_FAILURE() << "phase " << main->job.GetProgress().phase << ", status \""
                              << LabelText(*main, kLabelStatus).toStdString() << "\", action "
                              << ShownAction(*main);
            }
            // The timer stops first so that no further step runs against the destroyed window.
            // quitOnDestroy is set before DestroyWindow(), so that this destruction ends the run
            // and RunModal() returns to the test.
            timer.stop();
            window.quitOnDestroy = true;
            window.DestroyWindow();
        }
    }

    CLauncherWindow& window;
    std::vector<std::pair<const char*, Step>> steps;
    QTimer timer;
    size_t next = 0;
    int waited = 0;
};

// Gives each test a fresh settings folder, save folder and HTTP server holding two files, their
// manifest and a banner page. The window finds the server through environment variables, so a test
// builds its window only after SetUp() has run.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid() && saves.isValid());
        // Sends the settings of this process to a temporary folder, so a remembered download
        // folder neither comes from the user's own settings nor leaks into the next test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        // Two pieces of 3000 and 1200 bytes, then one of 5000: 9200 bytes in all. The second name
        // has a space, a '#' and Chinese characters, so it has to be escaped in a URL to be
        // fetched at all.
        files = {{"\\Data\\first.bin", {std::string(3000, 'a'), std::string(1200, 'b')}},
                 {"\\Data\\sub\\客户端 #2.bin", {std::string(5000, 'c')}}};
        for (const TestFile& file : files) {
            std::string path = file.name;
            for (char& c : path) {
                // Names keep their backslashes in the manifest, while the server's route needs
                // slashes: "\Data\first.bin" is served at /client/Data/first.bin.
                c = c == '\\' ? '/' : c;
            }
            RangeHooks hooks;
            // Looks at beforePiece anew for each request, so a test can set it after SetUp().
            // There is no lock around it: set it before the download begins and leave it alone
            // from then on.
            hooks.onRequest = [this](const httplib::Request& request) {
                if (beforePiece) {
                    beforePiece(request);
                }
            };
            server.Server().Get("/client" + path, RangeHandler(file.Content(), hooks));
        }
        // The manifest carries full addresses on this server, so it can be built only once the
        // server can name its URL.
        SetManifest(BuildManifest(server.Url("/client"), files));
        server.Server().Get("/manifest.txt",
                            [this](const httplib::Request&, httplib::Response& response) {
                                // The handler runs on a server thread while a test may replace the
                                // text from its own thread.
                                std::lock_guard<std::mutex> guard(manifestLock);
                                response.set_content(manifest, "text/plain");
                            });
        server.ServeFile("/banner.html", "<html><body>News</body></html>");
        setenv("KORVATH_MANIFEST_URL", server.Url("/manifest.txt").c_str(), 1);
        setenv("KORVATH_BANNER_URL", server.Url("/banner.html").c_str(), 1);
        // The tests script the answers piece by piece.
        setenv("KORVATH_LONGEST_RANGE", "1", 1);
    }

    // Takes effect from the next request for the list, so a test can also change the answer in the
    // middle of a run, as the retry test does.
    void SetManifest(const std::string& text) {
        std::lock_guard<std::mutex> guard(manifestLock);
        manifest = text;
    }

    // Writes the same entry the window reads at its start, so call it before building the window.
    // sync() puts the value on disk for other QSettings objects to find.
    void Remember(const QString& folder) {
        QSettings settings(QStringLiteral("Brimlo"), QStringLiteral("Korvath"));
        settings.setValue(QStringLiteral("download"), folder);
        settings.sync();
    }

    // Empty when no folder was stored, which is how a test sees that nothing has been remembered.
    QString Remembered() {
        return QSettings(QStringLiteral("Brimlo"), QStringLiteral("Korvath"))
            .value(QStringLiteral("download"))
            .toString();
    }

    // Compares each file whole with what the server offers; one that is absent, short or altered
    // gives false. The names begin with a separator, so they are joined to the folder without
    // adding another.
    bool FilesComplete(const QString& folder) {
        for (const TestFile& file : files) {
            QString name = QString::fromStdString(file.name);
            name.replace(QLatin1Char('\\'), QLatin1Char('/'));
            QFile local(folder + name);
            if (!local.open(QIODevice::ReadOnly) ||
                local.readAll().toStdString() != file.Content()) {
                return false;
            }
        }
        return true;
    }

    QTemporaryDir config;
    QTemporaryDir saves;
    CTestHttpServer server;
    std::vector<TestFile> files;
    std::mutex manifestLock;
    std::string manifest;
    // Runs on the server's thread before a piece is answered.
    std::function<void(const httplib::Request&)> beforePiece;
};

TEST_F(MainWindow, DownloadPauseContinueAndInstall) {
    // The first piece takes over a second, so a rate is measured; the second
    // waits until the test lets it go, so the window can be looked at while a
    // download runs and while it stalls.
    std::mutex gateLock;
    // gateOpen is shared between the test and a server thread and is read and written under
    // gateLock only.
    std::condition_variable gateChanged;
    bool gateOpen = false;
    beforePiece = [&](const httplib::Request& request) {
        // The files' pieces are told apart by their Range header. This is the first file's first
        // piece, bytes 0 to 2999.
        if (request.get_header_value("Range") == "bytes=0-2999") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        if (request.get_header_value("Range") == "bytes=3000-4199") {
            std::unique_lock<std::mutex> guard(gateLock);
            // The predicate lets a request that arrives after the opening pass at once, as the one
            // sent after "continue" must. The 20 s limit keeps a failed script from holding the
            // server thread for good.
            gateChanged.wait_for(guard, std::chrono::seconds(20), [&] { return gateOpen; });
        }
    };
    const auto openGate = [&] {
        std::lock_guard<std::mutex> guard(gateLock);
        gateOpen = true;
        gateChanged.notify_all();
    };

    // This folder does not exist yet, so the download has to create both levels, with names
    // outside ASCII.
    const QString folder = saves.path() + QStringLiteral("/游戏/Korvath客户端");
    QStringList installers;
    CMainDlg window;
    // Stands in for the real start: it records the path and reports success, so the end of the run
    // can be tested without a signed program.
    window.startInstaller = [&installers](const std::u16string& path) {
        installers << Q(path);
        return true;
    };
    CIEFrame* field = nullptr;
    CScript script(
        window,
        {
            {"ready",
             [&] {
                 // RunModal() creates the window, so the first ticks may come before it exists or
                 // shows.
                 if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible()) {
                     return false;
                 }
                 EXPECT_EQ(MainWindowHandle(), window.Window());
                 EXPECT_EQ(ShownAction(window), static_cast<int>(kStart));
                 EXPECT_EQ(window.Buttons()[kChange].state, ButtonState::Normal);
                 EXPECT_EQ(window.model.View().jobStarted, 0u);
                 EXPECT_FALSE(window.saveFolder.empty());
                 // Set directly, without the dialog. The next step then waits for the path field
                 // to follow.
                 window.saveFolder = U(folder);
                 return true;
             }},
            {"path field loaded and read-only",
             [&] {
                 field = PaneFromWindow(window.PaneAt(0) ? window.PaneAt(0)->Window() : nullptr);
                 // The field's page loads on its own time, so both the pane and its text are
                 // polled until they agree with saveFolder.
                 return field && GetFieldText(window.PaneAt(0)) == window.saveFolder;
             }},
            {"start",
             [&] {
                 PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartDownload);
                 return true;
             }},
            {"downloading",
             [&] {
                 // The pause button alone would not do: it is also shown while the list is still
                 // loading. The status text tells that files are being fetched.
                 if (ShownAction(window) != static_cast<int>(kPause) ||
                     !LabelText(window, kLabelStatus).startsWith(QStringLiteral("正在下载文件"))) {
                     return false;
                 }
                 EXPECT_EQ(window.Buttons()[kChange].state, ButtonState::Disabled);
                 EXPECT_EQ(window.model.View().closeAllowed, 0u);
                 EXPECT_EQ(Remembered(), folder);
                 // A start makes the save folder the current folder of the process. The canonical
                 // form is compared because the temporary path may lead through a symbolic link.
                 EXPECT_EQ(QDir::currentPath(), QDir(folder).canonicalPath());
                 // Closing is refused while the download runs.
                 PostWindowMessage(window.Window(), KWM_CLOSE);
                 return true;
             }},
            {"still open",
             [&] {
                 // The close request was posted one step earlier, so it had its turn in the event
                 // loop before this look.
                 if (!window.Window()) {
                     ADD_FAILURE() << "closed during the download";
                 }
                 return true;
             }},
            {"a rate measured",
             [&] {
                 // Waits for both labels to leave their "unknown" forms. Without this step the
                 // next one could pass on the texts shown before any rate was measured.
                 return !LabelText(window, kLabelStatus).endsWith(QStringLiteral(" 0 B/秒")) &&
                        !LabelText(window, kLabelPercent).endsWith(QStringLiteral("……"));
             }},
            {"stalled: no rate, no remaining time",
             [&] {
                 // The second piece is held at the gate, so no bytes arrive and the rate has to
                 // fall back to zero instead of keeping its last value.
                 return LabelText(window, kLabelStatus).endsWith(QStringLiteral(", 0 B/秒")) &&
                        LabelText(window, kLabelPercent).endsWith(QStringLiteral("剩余时间：……"));
             }},
            {"pause",
             [&] {
                 PostWindowMessage(window.Window(), KWM_COMMAND, kButtonPauseDownload);
                 return true;
             }},
            {"paused",
             [&] {
                 if (ShownAction(window) != static_cast<int>(kContinue)) {
                     return false;
                 }
                 EXPECT_EQ(window.model.View().closeAllowed, 1u);
                 // The gate stays shut until the pause is seen; otherwise the download could
                 // finish first and never show "continue". It opens before the continue message,
                 // so the piece asked for again is not held.
                 openGate();
                 PostWindowMessage(window.Window(), KWM_COMMAND, kButtonContinueDownload);
                 return true;
             }},
            {"finished",
             [&] {
                 if (ShownAction(window) != static_cast<int>(kInstall)) {
                     return false;
                 }
                 // The files are compared only now, when the window itself offers the install
                 // button, so the check also covers that the button does not come too early.
                 EXPECT_EQ(LabelText(window, kLabelStatus), QStringLiteral("下载完成。"));
                 EXPECT_EQ(window.ProgressBars()[0].percent, 100);
                 EXPECT_EQ(window.model.View().closeAllowed, 1u);
                 EXPECT_TRUE(FilesComplete(folder));
                 PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartInstall);
                 return true;
             }},
        });
    // Blocks until the window's run is over; all the steps above happen inside this call.
    const int code = window.RunModal(nullptr);
    // Opens the gate again in case the script timed out before reaching it, so that no server
    // thread goes on waiting on locals that are about to go.
    openGate();
    // The run ends with 109 after an install request; the tests that close the window get 101.
    EXPECT_EQ(code, 109);
    EXPECT_EQ(installers, QStringList{folder + QStringLiteral("/ZELK_Installer.exe")});
    EXPECT_EQ(MainWindowHandle(), nullptr);
    EXPECT_FALSE(window.job.workerAlive.load());
}

// The keyboard alone, pressed with xdotool: Tab and Shift+Tab move the ring
// over the buttons that take input, Enter and Space press the focused one, Esc
// closes only where closing is allowed.
TEST_F(MainWindow, KeyboardDrivesTheButtons) {
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    // Holds every piece, not just one, so the download cannot end while the keys are being tried.
    beforePiece = [&](const httplib::Request&) {
        std::unique_lock<std::mutex> guard(gateLock);
        gateChanged.wait_for(guard, std::chrono::seconds(30), [&] { return gateOpen; });
    };
    const auto openGate = [&] {
        std::lock_guard<std::mutex> guard(gateLock);
        gateOpen = true;
        gateChanged.notify_all();
    };
    // Waits for xdotool to exit, but the key event itself still has to travel through the X
    // server, so its effect is polled for or given time. The constant true lets a call serve
    // directly as a step's answer.
    const auto key = [](const char* name) {
        const std::string command = std::string("xdotool key ") + name;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return true;
    };

    const QString folder = saves.path() + QStringLiteral("/键盘");
    CMainDlg window;
    const auto focused = [&]() -> int {
        const std::optional<size_t> button = window.FocusRing().FocusedButton(window.Buttons());
        return button ? static_cast<int>(*button) : -1;
    };
    // The ring as the window shows it: a light line just outside the cell.
    const auto ringShownAt = [&](size_t button) {
        // The frame belongs to the platform window, so there is nothing to look at before that
        // exists.
        if (!window.PlatformWindow()) {
            return false;
        }
        const CFrame& frame = window.PlatformWindow()->PresentedFrame();
        const ButtonSpec& spec = window.buttonSpecs[button];
        // Samples the row 4 below the cell's top: white one pixel left of the cell and dark two
        // pixels left. Asking for both keeps a plain white area from passing as a ring.
        return frame.Pixel(spec.x - 1, spec.y + 4) == 0xFFFFFFFF &&
               frame.Pixel(spec.x - 2, spec.y + 4) == 0xFF1A1A1A;
    };
    // Each step presses its keys once, then waits for the ring to arrive.
    std::string pressed;
    const auto step = [&](const char* keys, size_t expected) {
        // keys and expected are copied into the step because they are parameters of this helper
        // and are gone once it returns; the rest lives in the test and is taken by reference.
        return std::pair<const char*, CScript::Step>(keys, [&, keys, expected] {
            // pressed remembers that the key was already sent, so later ticks only poll. A second
            // press would move the focus past the expected button.
            if (pressed != keys) {
                pressed = keys;
                key(keys);
            }
            if (focused() != static_cast<int>(expected) || !ringShownAt(expected)) {
                return false;
            }
            // Three steps in a row send "Tab"; without clearing, the second would take its key as
            // already pressed and time out.
            pressed.clear();
            return true;
        });
    };
    CScript script(
        window, {
                    {"ready, focus on start, no ring yet",
                     [&] {
                         // Keys go to the active window, so being visible is not enough here.
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible() ||
                             !WidgetFromHandle(window.Window())->isActiveWindow()) {
                             return false;
                         }
                         // Focus starts on the start button with no ring drawn. Three Tabs lead
                         // over change and close back to start, and three Shift+Tabs go the same
                         // round backwards.
                         EXPECT_EQ(focused(), static_cast<int>(kStart));
                         EXPECT_FALSE(window.FocusShown());
                         EXPECT_FALSE(ringShownAt(kStart));
                         window.saveFolder = U(folder);
                         return true;
                     }},
                    step("Tab", kChange),
                    step("Tab", kClose),
                    step("Tab", kStart),
                    step("shift+Tab", kClose),
                    step("shift+Tab", kChange),
                    step("shift+Tab", kStart),
                    {"Enter starts", [&] { return key("Return"); }},
                    {"downloading, focus on pause",
                     [&] {
                         // The start button is hidden by now, so the focus has to have moved to
                         // the pause button that took its place, with the ring still shown.
                         if (ShownAction(window) != static_cast<int>(kPause)) {
                             return false;
                         }
                         EXPECT_EQ(window.Buttons()[kChange].state, ButtonState::Disabled);
                         return focused() == static_cast<int>(kPause) && ringShownAt(kPause);
                     }},
                    // The disabled change-location button is passed over.
                    step("Tab", kClose),
                    step("Tab", kPause),
                    {"Esc while downloading", [&] { return key("Escape"); }},
                    {"still open",
                     [&] {
                         // Gives the Escape key time to arrive and be handled. A look straight
                         // away would find the window open whatever the key does.
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         QCoreApplication::processEvents();
                         EXPECT_NE(window.Window(), nullptr);
                         return true;
                     }},
                    {"Space pauses", [&] { return key("space"); }},
                    {"paused, focus on continue",
                     [&] {
                         return ShownAction(window) == static_cast<int>(kContinue) &&
                                focused() == static_cast<int>(kContinue) && ringShownAt(kContinue);
                     }},
                    {"Esc closes", [&] { return key("Escape"); }},
                });
    const int code = window.RunModal(nullptr);
    // No step opens this gate, so the held requests are let go here, before the lock and the flag
    // they wait on are destroyed.
    openGate();
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(window.job.workerAlive.load());
}

TEST_F(MainWindow, RememberedFolderWaitsForContinue) {
    // Stored before the window is built, so the window starts out as one with a download to go on
    // with.
    Remember(saves.path());
    CMainDlg window;
    CScript script(
        window, {
                    {"waiting",
                     [&] {
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible()) {
                             return false;
                         }
                         EXPECT_EQ(ShownAction(window), static_cast<int>(kContinue));
                         // Nothing fetched yet: the download may still move.
                         EXPECT_NE(window.Buttons()[kChange].state, ButtonState::Disabled);
                         EXPECT_EQ(Q(window.saveFolder), saves.path());
                         // The model counts the remembered job as started although the job itself
                         // is still idle, as the next step checks.
                         EXPECT_EQ(window.model.View().jobStarted, 1u);
                         return true;
                     }},
                    {"nothing fetched, texts empty",
                     [&] {
                         // Allows time for a request that should not come, then looks at what the
                         // server recorded. Only the list is checked, since the banner page may
                         // well be fetched.
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         QCoreApplication::processEvents();
                         EXPECT_EQ(window.job.GetProgress().phase, JobPhase::Idle);
                         EXPECT_EQ(LabelText(window, kLabelStatus), QString());
                         EXPECT_EQ(LabelText(window, kLabelPercent), QString());
                         for (const RecordedRequest& request : server.Requests()) {
                             EXPECT_NE(request.path, "/manifest.txt");
                         }
                         PostWindowMessage(window.Window(), KWM_CLOSE);
                         return true;
                     }},
                });
    EXPECT_EQ(window.RunModal(nullptr), 101);
    EXPECT_FALSE(window.job.workerAlive.load());
}

TEST_F(MainWindow, FailureShowsContinueAndRetries) {
    // Replaces the good list before the window is built, so the first attempt gets an answer that
    // cannot be read as a manifest.
    SetManifest("not a manifest");
    const QString folder = saves.path() + QStringLiteral("/retry");
    CMainDlg window;
    CScript script(
        window, {
                    {"start",
                     [&] {
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible()) {
                             return false;
                         }
                         window.saveFolder = U(folder);
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartDownload);
                         return true;
                     }},
                    {"list failed",
                     [&] {
                         if (LabelText(window, kLabelStatus) != QStringLiteral("加载列表失败。")) {
                             return false;
                         }
                         EXPECT_EQ(ShownAction(window), static_cast<int>(kContinue));
                         EXPECT_EQ(window.model.View().closeAllowed, 1u);
                         // The good list must be in place before the continue message is posted,
                         // or the retry could fetch the bad one again.
                         SetManifest(BuildManifest(server.Url("/client"), files));
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonContinueDownload);
                         return true;
                     }},
                    {"retried to the end",
                     [&] {
                         if (ShownAction(window) != static_cast<int>(kInstall)) {
                             return false;
                         }
                         EXPECT_TRUE(FilesComplete(folder));
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonClose);
                         return true;
                     }},
                });
    EXPECT_EQ(window.RunModal(nullptr), 101);
}

// A list server nobody answers: the window stays in the list phase with the
// pause button, and once the attempts have failed for ten seconds (on the
// job's clock) its second line says why.
TEST_F(MainWindow, NoConnectionIsNamedWhileTheAttemptsGoOn) {
    // refused, clock and options come before the window because its job keeps using the clock
    // through a pointer; they must outlive it.
    CRefusedPort refused;
    CFakeClock clock;
    JobOptions options = JobOptionsFromEnvironment();
    options.manifestUrl = refused.Url("/manifest.txt");
    // The ten seconds are counted on this clock, so the test does not depend on real time passing.
    options.clock = &clock;
    CMainDlg window(std::move(options));
    CScript script(
        window,
        {
            {"start",
             [&] {
                 if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible()) {
                     return false;
                 }
                 window.saveFolder = U(saves.path() + QStringLiteral("/offline"));
                 PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartDownload);
                 return true;
             }},
            {"cause named, still loading",
             [&] {
                 if (LabelText(window, kLabelPercent) != QStringLiteral("无法连接到服务器。")) {
                     return false;
                 }
                 const JobFailure failure = window.job.GetFailure();
                 // The cause may be shown only after the attempts have failed for kFailingTellMs,
                 // measured by the same clock the job uses.
                 EXPECT_GE(clock.TickCount() - failure.failingSince, kFailingTellMs);
                 EXPECT_EQ(LabelText(window, kLabelStatus), QStringLiteral("正在加载列表……"));
                 EXPECT_EQ(window.job.GetProgress().phase, JobPhase::LoadingList);
                 EXPECT_EQ(ShownAction(window), static_cast<int>(kPause));
                 EXPECT_EQ(window.Buttons()[kChange].state, ButtonState::Disabled);
                 // Closing is refused while a job runs, so the pause has to go first. Posted
                 // messages keep their order, and the close then finds the job paused.
                 PostWindowMessage(window.Window(), KWM_COMMAND, kButtonPauseDownload);
                 PostWindowMessage(window.Window(), KWM_COMMAND, kButtonClose);
                 return true;
             }},
        });
    EXPECT_EQ(window.RunModal(nullptr), 101);
}

// A save folder whose disk is short of room: the job stops before it fetches
// a piece, the window names the space missing and offers to move; the folder
// confirmed in the dialog is checked, remembered, and the download begins
// afresh there and completes.
TEST_F(MainWindow, DiskShortOfRoomNamesTheSpaceAndMovesTheDownload) {
    const QString shortFolder = saves.path() + QStringLiteral("/full/Korvath客户端");
    const QString roomyFolder = saves.path() + QStringLiteral("/roomy/Korvath客户端");
    // The file layer is asked with UTF-8 paths, so the folder is converted once for the
    // comparison.
    const std::string shortUtf8 = shortFolder.toStdString();
    CRecordingFileLayer layer;
    // Scripts a figure for exactly one folder, 1000 bytes free. For all others nullopt gives none,
    // so the second folder is not reported as short.
    layer.freeSpace = [&](const std::string& folder) -> std::optional<uint64_t> {
        if (folder == shortUtf8) {
            return 1000;
        }
        return std::nullopt;
    };
    JobOptions options = JobOptionsFromEnvironment();
    options.fileLayer = &layer;
    CMainDlg window(std::move(options));
    int dialogs = 0;
    // Replaces the dialog: writes the new folder into the reference and answers 1, the result that
    // stands for "confirmed". The folder handed in must be the one that was short of room.
    window.runPathDialog = [&](CMainDlg&, std::u16string& folder) {
        ++dialogs;
        EXPECT_EQ(Q(folder), shortFolder);
        folder = U(roomyFolder);
        return 1;
    };
    // 3000 + 1200 + 5000 = 9200 bytes are needed and 1000 are free, so the message has to name
    // 8200 bytes, in the form FormatMissingSize gives them.
    uint64_t total = 0;
    for (const TestFile& file : files) {
        total += file.Content().size();
    }
    const QString missing =
        QStringLiteral("磁盘空间不足，还需 %1。").arg(Q(FormatMissingSize(total - 1000)));
    CScript script(
        window, {
                    {"start on the short disk",
                     [&] {
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible()) {
                             return false;
                         }
                         window.saveFolder = U(shortFolder);
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartDownload);
                         return true;
                     }},
                    {"space named, move offered",
                     [&] {
                         // Waits for the exact text with the missing size; the expectations below
                         // then look at one settled state.
                         if (LabelText(window, kLabelPercent) != missing) {
                             return false;
                         }
                         EXPECT_EQ(LabelText(window, kLabelStatus),
                                   QStringLiteral("准备文件失败。"));
                         EXPECT_EQ(window.job.GetProgress().phase, JobPhase::PrepareFailed);
                         EXPECT_EQ(ShownAction(window), static_cast<int>(kContinue));
                         EXPECT_NE(window.Buttons()[kChange].state, ButtonState::Disabled);
                         for (const RecordedRequest& request : server.Requests()) {
                             // rfind with position 0 tests only the start of the path, so this
                             // says that no file of the client was asked for, while the list
                             // itself may be.
                             EXPECT_NE(request.path.rfind("/client/", 0), 0u) << request.path;
                         }
                         // The folder was remembered at the start although the preparation failed,
                         // so the later change shows that the move replaces it.
                         EXPECT_EQ(Remembered(), shortFolder);
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonChangeLocation);
                         return true;
                     }},
                    {"moved and complete",
                     [&] {
                         if (ShownAction(window) != static_cast<int>(kInstall)) {
                             return false;
                         }
                         EXPECT_EQ(dialogs, 1);
                         EXPECT_EQ(Q(window.saveFolder), roomyFolder);
                         EXPECT_EQ(Q(GetFieldText(window.PaneAt(0))), roomyFolder);
                         EXPECT_EQ(Remembered(), roomyFolder);
                         EXPECT_TRUE(FilesComplete(roomyFolder));
                         EXPECT_FALSE(FilesComplete(shortFolder));
                         // Once files have been fetched the download can no longer be moved,
                         // unlike in the failed state above.
                         EXPECT_EQ(window.Buttons()[kChange].state, ButtonState::Disabled);
                         EXPECT_EQ(LabelText(window, kLabelPercent), QString());
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonClose);
                         return true;
                     }},
                });
    EXPECT_EQ(window.RunModal(nullptr), 101);
}

TEST_F(MainWindow, ChangeLocationTakesTheConfirmedField) {
    const QString picked = saves.path() + QStringLiteral("/picked");
    // Typed with a leading "~/", taken as the home folder's.
    const QString typed = QStringLiteral("~/edited/Korvath客户端");
    // Built from the home folder of this run, which the setup at the end of the file makes a
    // private one.
    const QString edited = QDir::homePath() + QStringLiteral("/edited/Korvath客户端");
    CMainDlg window;
    int runs = 0;
    // Runs a real dialog in place of the window's own call, so that a second script can drive it.
    // It is called twice: the first run confirms, the second cancels.
    window.runPathDialog = [&](CMainDlg& owner, std::u16string& folder) {
        CPathDlg dialog(folder);
        // Stands in for the system's folder browser, which a script could not operate. It checks
        // the folder the browser would open at and answers with the picked one.
        dialog.pickFolder = [&](WindowHandle, const std::u16string& startText) {
            // The browser opens at an existing folder that holds the proposed one.
            const QString start = Q(startText);
            EXPECT_TRUE(QFileInfo(start).isDir()) << start.toStdString();
            // The proposed folder need not exist, so the start has to be one of its existing
            // parents. The added '/' keeps a folder whose name merely begins alike from matching.
            EXPECT_TRUE(Q(folder).startsWith(start + QLatin1Char('/'))) << start.toStdString();
            return U(picked);
        };
        // True for the first run only; the increment also tells the outer script how many dialogs
        // have begun.
        const bool confirm = runs++ == 0;
        const std::u16string initial = folder;
        CScript script(dialog, {
                                   {"field shows the folder",
                                    [&] { return GetFieldText(dialog.PaneAt(0)) == initial; }},
                                   {"owner disabled, browse",
                                    [&] {
                                        EXPECT_FALSE(WidgetFromHandle(owner.Window())->isEnabled());
                                        // 106 is the dialog's browse button; below, 105 confirms
                                        // and 104 cancels, which make RunModal() return 1 and 2.
                                        PostWindowMessage(dialog.Window(), KWM_COMMAND, 106);
                                        return true;
                                    }},
                                   {"browsed folder in the field",
                                    [&] {
                                        // The dialog adds its own subfolder to what the browser
                                        // returned, so picking ".../picked" shows
                                        // ".../picked/Korvath客户端".
                                        if (Q(GetFieldText(dialog.PaneAt(0))) !=
                                            picked + QStringLiteral("/Korvath客户端")) {
                                            return false;
                                        }
                                        // The user edits the field after browsing.
                                        SetFieldText(dialog.PaneAt(0), U(typed));
                                        PostWindowMessage(dialog.Window(), KWM_COMMAND,
                                                          confirm ? 105 : 104);
                                        return true;
                                    }},
                               });
        // A loop inside the main window's loop. The outer script keeps ticking meanwhile, so its
        // steps must be able to wait out the dialog.
        const int result = dialog.RunModal(owner.Window());
        EXPECT_EQ(result, confirm ? 1 : 2);
        // The path is handed back only after a confirmation. The cancelled run leaves folder as it
        // was, although the field had been edited there too.
        if (result == 1) {
            folder = dialog.path;
        }
        return result;
    };
    std::u16string initial;
    CScript script(
        window, {
                    {"ready",
                     [&] {
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible() ||
                             GetFieldText(window.PaneAt(0)) != window.saveFolder) {
                             return false;
                         }
                         initial = window.saveFolder;
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonChangeLocation);
                         return true;
                     }},
                    {"confirmed folder taken, shown and the panes in sight",
                     [&] {
                         // Brought to the front after the dialog, the window
                         // still shows its own panes.
                         if (Q(window.saveFolder) != edited || !PanesInTheirWindow(window)) {
                             return false;
                         }
                         EXPECT_TRUE(WidgetFromHandle(window.Window())->isEnabled());
                         EXPECT_EQ(Q(GetFieldText(window.PaneAt(0))), edited);
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonChangeLocation);
                         return true;
                     }},
                    {"cancelled dialog changes nothing",
                     [&] {
                         // runs reaches 2 when the second dialog begins, not when it ends, so the
                         // window being enabled again is needed as well.
                         if (runs < 2 || !WidgetFromHandle(window.Window())->isEnabled()) {
                             return false;
                         }
                         EXPECT_EQ(Q(window.saveFolder), edited);
                         // Nothing was created or remembered before the start.
                         EXPECT_FALSE(QDir(edited).exists());
                         EXPECT_EQ(Remembered(), QString());
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonClose);
                         return true;
                     }},
                });
    EXPECT_EQ(window.RunModal(nullptr), 101);
    EXPECT_EQ(runs, 2);
}

// While the installer is checked the window keeps painting (a real pointer
// over the close button shows its hover look on the screen) and its buttons
// do nothing; the refused installer then gives the failure message and the
// window still ends with 109.
TEST_F(MainWindow, InstallerCheckKeepsPaintingAndIgnoresClicks) {
    namespace fs = std::filesystem;
    const fs::path folder = saves.path().toStdString();
    // Makes a signer with keys of its own below the test's folder, then signs an installer under
    // the name the window looks for.
    CSignedInstallers signing(folder / "keys", {});
    ASSERT_TRUE(signing.Sign("publisher", "sha256", folder / "ZELK_Installer.exe"));

    // The verifier waits until the test lets it go, then refuses.
    const fs::path started = folder / "verifier-started";
    const fs::path release = folder / "verifier-release";
    // Starts from the built-in policy and replaces what the test must control. Trust bundle and
    // pin match the signed file, so the refusal comes from the verifier's exit code; /bin/true as
    // the opener means nothing real would be started.
    InstallerPolicy policy = BuiltInInstallerPolicy();
    policy.trustBundle = signing.CaFile().string();
    policy.pins = ParsePublisherPins(signing.Fingerprint("publisher"));
    policy.verifier = (folder / "slow-verifier").string();
    policy.opener = "/bin/true";
    // The script adds a line to one file on each start, loops until the other file exists and
    // exits with 1. The temporary stream is closed at the end of this statement, so the script is
    // complete before it can be run.
    std::ofstream(policy.verifier)
        << "#!/bin/sh\necho started >> '" << started.string() << "'\nwhile [ ! -e '"
        << release.string() << "' ]; do sleep 0.05; done\nexit 1\n";
    // A newly written file is not executable, and the verifier is run as a program.
    fs::permissions(policy.verifier, fs::perms::owner_all);
    // Counts how often the verifier was started, one line each. A file that does not exist yet
    // gives 0.
    const auto starts = [&] {
        std::ifstream file(started);
        int lines = 0;
        for (std::string line; std::getline(file, line);) {
            ++lines;
        }
        return lines;
    };

    CMainDlg window;
    window.startInstaller = InstallerStarter(policy);
    // The close button's middle: the first cell of its strip of four.
    const ButtonSpec& close = window.buttonSpecs[kClose];
    const QRect closeRect(close.x, close.y, 16, 16);
    // Moves the real X pointer, so the position has to be in screen coordinates. The action
    // follows on the same command line: "" only moves, "click 1" also presses the left button
    // there.
    const auto pointer = [&](const char* action) {
        const QPoint at = WidgetFromHandle(window.Window())->mapToGlobal(closeRect.center());
        const std::string command = "xdotool mousemove " + std::to_string(at.x()) + " " +
                                    std::to_string(at.y()) + " " + action;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };
    // Grabs from the screen and not from the widget, since rendering the widget would show the
    // right look even if the window had stopped painting.
    const auto onScreen = [&] {
        const QPoint at = WidgetFromHandle(window.Window())->mapToGlobal(closeRect.topLeft());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, at.x(), at.y(), closeRect.width(), closeRect.height())
            .toImage();
    };
    QImage normalLook;
    CScript script(
        window, {
                    {"ready, start install",
                     [&] {
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible()) {
                             return false;
                         }
                         // The button's normal look has reached the screen
                         // (the grey cross in its middle).
                         normalLook = onScreen();
                         // A black middle means the button has not been painted yet. Taking the
                         // picture too early would make any later painting look like the hover
                         // change.
                         if (normalLook.pixel(8, 8) == qRgb(0, 0, 0)) {
                             return false;
                         }
                         // Points at the folder with the signed installer. The command is posted
                         // directly, as no download has made the install button appear.
                         window.saveFolder = U(saves.path());
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartInstall);
                         return true;
                     }},
                    {"verifier running, pointer over close",
                     [&] {
                         if (starts() != 1) {
                             return false;
                         }
                         pointer("");
                         return true;
                     }},
                    {"hover painted on the screen, clicks",
                     [&] {
                         // Both are asked for: the state shows that the pointer's move was
                         // handled, the changed pixels that the result was painted. Neither could
                         // happen with the event loop blocked by the check.
                         if (window.Buttons()[kClose].state != ButtonState::Hover ||
                             onScreen() == normalLook) {
                             return false;
                         }
                         pointer("click 1");
                         // A close, a second install and a download are requested at once, each of
                         // which would leave a trace that the next step looks for.
                         PostWindowMessage(window.Window(), KWM_CLOSE);
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartInstall);
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonStartDownload);
                         return true;
                     }},
                    {"clicks did nothing",
                     [&] {
                         // Time for the click and the messages to be handled while the verifier is
                         // still waiting, so that "nothing happened" means something.
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         QCoreApplication::processEvents();
                         EXPECT_NE(window.Window(), nullptr)
                             << "the window closed during the check";
                         EXPECT_EQ(starts(), 1);
                         EXPECT_EQ(window.model.View().jobStarted, 0u);
                         EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
                         // Creating this file lets the verifier end and refuse. It comes last
                         // because the checks above hold only during the wait.
                         std::ofstream(release.string()) << "go";
                         return true;
                     }},
                    {"failure message",
                     [&] {
                         // The message box runs its own loop, in which the script goes on ticking;
                         // it has to be accepted here or the run would not end.
                         auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         if (!box) {
                             return false;
                         }
                         EXPECT_EQ(box->text(), QStringLiteral("启动安装程序失败！"));
                         EXPECT_EQ(box->windowTitle(), QStringLiteral("Korvath"));
                         EXPECT_EQ(box->icon(), QMessageBox::Critical);
                         box->accept();
                         return true;
                     }},
                });
    EXPECT_EQ(window.RunModal(nullptr), 109);
    // Also releases the verifier when the script failed early, since it would otherwise keep
    // looping for a file nobody creates.
    std::ofstream(release.string()) << "go";
    EXPECT_EQ(starts(), 1);
}

// The window manager's close, the taskbar's and Alt+F4 in a pane all reach
// the main window as close requests; while the dialog owns it they are dropped.
TEST_F(MainWindow, CloseRequestsWaitWhileThePathDialogRuns) {
    CMainDlg window;
    bool ownerStayed = false;
    // Runs a real dialog owned by the main window, with a script that tries to close the owner
    // from beneath it.
    window.runPathDialog = [&](CMainDlg& owner, std::u16string&) {
        CPathDlg dialog(owner.saveFolder);
        CScript script(dialog, {
                                   {"dialog shown, close the owner three ways",
                                    [&] {
                                        if (!dialog.Window() ||
                                            !WidgetFromHandle(dialog.Window())->isVisible()) {
                                            return false;
                                        }
                                        // Three routes: the window's own widget, a posted close
                                        // message, and the widget of its path field, as when the
                                        // key is pressed inside a pane.
                                        WidgetFromHandle(owner.Window())->close();
                                        PostWindowMessage(owner.Window(), KWM_CLOSE);
                                        WidgetFromHandle(owner.PaneAt(0)->Window())->close();
                                        return true;
                                    }},
                                   {"all three delivered",
                                    [&] {
                                        // Delivers what is still queued, so the look at the owner
                                        // comes after all three requests. The result is kept for
                                        // the end of the test, and then the dialog is cancelled.
                                        QCoreApplication::sendPostedEvents();
                                        ownerStayed = owner.Window() &&
                                                      WidgetFromHandle(owner.Window())->isVisible();
                                        PostWindowMessage(dialog.Window(), KWM_COMMAND, 104);
                                        return true;
                                    }},
                               });
        const int result = dialog.RunModal(owner.Window());
        // A close request that ended the dialog's loop in passing would show up here as a
        // different result.
        EXPECT_EQ(result, 2) << "the dialog's run ended by its cancel button";
        if (!owner.Window()) {
            // The owner went while the dialog ran: nothing would end this run.
            PostLoopQuit(2);
        }
        return result;
    };
    CScript script(
        window, {
                    {"ready",
                     [&] {
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isVisible()) {
                             return false;
                         }
                         PostWindowMessage(window.Window(), KWM_COMMAND, kButtonChangeLocation);
                         return true;
                     }},
                    {"the dialog is over, close now",
                     [&] {
                         if (!window.Window() || !WidgetFromHandle(window.Window())->isEnabled()) {
                             // The outer script ticks during the dialog too. A disabled window
                             // gives false and is polled again; a window that is gone gives true,
                             // so the script does not wait for it until the time-out.
                             return !window.Window();
                         }
                         // The same kind of request that was dropped before must now end the run,
                         // which shows that dropping it was tied to the dialog.
                         WidgetFromHandle(window.Window())->close();
                         return true;
                     }},
                });
    EXPECT_EQ(window.RunModal(nullptr), 101);
    EXPECT_TRUE(ownerStayed) << "the main window went while the dialog ran";
}

} // namespace

// The tests rely on these choices: xdotool moves the pointer and presses keys on a screen of their
// own, and the "~/" test resolves against a private home folder. The browser's schemes are
// registered before the application object exists, its panes installed after.
GuiTestSetup GuiTestProgramSetup() {
    GuiTestSetup setup;
    setup.screen = GuiTestSetup::Screen::Xvfb;
    setup.ownHome = true;
    setup.beforeApplication = RegisterBrowserSchemes;
    setup.afterApplication = InstallBrowserPanes;
    return setup;
}
