// Shows the skinned window toolkit with the main window's controls, or with
// the path dialog's (--dialog). In the main window the change-location button
// opens the dialog over it, as a nested modal run.
//
//   skin_preview [--dialog] [--no-panes] [--progress PERCENT] [--status TEXT]
//                [--percent TEXT] [--disable-change] [--action ID] [--tick MS]

#include "browser_setup.h"
#include "launcher_window.h"
#include "main_layout.h"
#include "main_preview.h"
#include "message_loop.h"
#include "path_dlg.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <cstring>

namespace {

struct PreviewOptions {
    int progress = 0;
    std::u16string status;
    std::u16string percent;
    bool disableChange = false;
    uint32_t action = 0; // the action button shown instead of start
    int tickMs = 0;      // the status line counts up this often
};

class CMainWindowPreview : public CMainPreview {
public:
    explicit CMainWindowPreview(const PreviewOptions& options) : options(options) {}

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == KWM_COMMAND && (wParam & 0xFFFF) == kButtonChangeLocation) {
            CPathDlg dialog(QDir::homePath().toStdU16String());
            std::printf("dialog ended with %d\n", dialog.RunModal(Window()));
            std::fflush(stdout);
            return 0;
        }
        if (message == KWM_TIMER && wParam == kTickTimer) {
            ++ticks;
            SetLabelText(kLabelStatus,
                         options.status + u" " + QString::number(ticks).toStdU16String());
            SetProgress(u"PROGRESS.PNG", ticks % 101);
            return 0;
        }
        return CMainPreview::ProcessWindowMessage(message, wParam, lParam);
    }

protected:
    void OnInitWindow() override {
        CMainPreview::OnInitWindow();
        SetProgress(u"PROGRESS.PNG", options.progress);
        SetLabelText(kLabelStatus, options.status);
        SetLabelText(kLabelPercent, options.percent);
        if (options.disableChange) {
            DisableButton(kButtonChangeLocation);
        }
        if (options.action != 0) {
            for (const uint32_t id : {kButtonStartDownload, kButtonPauseDownload,
                                      kButtonContinueDownload, kButtonStartInstall}) {
                ShowButton(id, id == options.action);
            }
        }
        if (options.tickMs > 0) {
            SetTimer(kTickTimer, options.tickMs);
        }
    }

private:
    static constexpr uintptr_t kTickTimer = 21;
    PreviewOptions options;
    int ticks = 0;
};

} // namespace

int main(int argc, char** argv) {
    bool panes = true;
    for (int i = 1; i < argc; ++i) {
        panes = panes && std::strcmp(argv[i], "--no-panes") != 0;
    }
    if (panes) {
        RegisterBrowserSchemes();
    }
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    if (panes) {
        InstallBrowserPanes();
    }

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption dialogOption(QStringLiteral("dialog"), "Show the path dialog.");
    const QCommandLineOption progressOption(QStringLiteral("progress"), "Bar percent.",
                                            QStringLiteral("percent"), QStringLiteral("37"));
    const QCommandLineOption statusOption(
        QStringLiteral("status"), "Status line.", QStringLiteral("text"),
        QStringLiteral("正在下载文件……1.50 GB/4.05 GB, 2.31 MB/秒"));
    const QCommandLineOption percentOption(QStringLiteral("percent"), "Second line.",
                                           QStringLiteral("text"),
                                           QStringLiteral("37.04 %，剩余时间：18分51秒"));
    const QCommandLineOption disableOption(QStringLiteral("disable-change"),
                                           "Disable the change-location button.");
    const QCommandLineOption noPanesOption(QStringLiteral("no-panes"),
                                           "Run without the browser panes.");
    const QCommandLineOption actionOption(QStringLiteral("action"),
                                          "The action button shown (103, 107, 108, 109).",
                                          QStringLiteral("id"));
    const QCommandLineOption tickOption(QStringLiteral("tick"),
                                        "Count the status line up every MS milliseconds.",
                                        QStringLiteral("ms"));
    parser.addOptions({noPanesOption, dialogOption, progressOption, statusOption, percentOption,
                       disableOption, actionOption, tickOption});
    parser.process(application);

    int code = 0;
    if (parser.isSet(dialogOption)) {
        CPathDlg dialog(QDir::homePath().toStdU16String());
        code = dialog.RunModal(nullptr);
    } else {
        PreviewOptions options;
        options.progress = parser.value(progressOption).toInt();
        options.status = parser.value(statusOption).toStdU16String();
        options.percent = parser.value(percentOption).toStdU16String();
        options.disableChange = parser.isSet(disableOption);
        options.action = parser.value(actionOption).toUInt();
        options.tickMs = parser.value(tickOption).toInt();
        CMainWindowPreview window(options);
        code = window.RunModal(nullptr);
    }
    std::printf("window ended with %d\n", code);
    return code;
}
