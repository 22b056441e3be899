// Shows the skinned window toolkit with the main window's controls, or with
// the path dialog's (--dialog). In the main window the change-location button
// opens the dialog over it, as a nested modal run.
//
//   skin_preview [--dialog] [--no-panes] [--progress PERCENT] [--status TEXT]
//                [--percent TEXT] [--disable-change]

#include "browser_setup.h"
#include "launcher_window.h"
#include "main_layout.h"
#include "main_preview.h"
#include "message_loop.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kButtonCancel = 104;
constexpr uint32_t kButtonConfirm = 105;
constexpr uint32_t kButtonBrowse = 106;

// The path dialog's look: quit code 1 on confirm, 2 on cancel or close.
class CDialogPreview : public CLauncherWindow {
public:
    CDialogPreview() : CLauncherWindow(QStringLiteral("DLG")) {
        buttonSpecs = {
            {479, 7, kButtonClose, 0},
            {311, 116, kButtonCancel, 0},
            {404, 116, kButtonConfirm, 0},
            {403, 65, kButtonBrowse, 0},
        };
        paneSpecs = {{66, 65, QStringLiteral("LOADFAILED.PNG"),
                      QStringLiteral("res://%1/single_line_text.html")
                          .arg(QCoreApplication::applicationFilePath())}};
    }

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == WM_COMMAND) {
            const uintptr_t id = wParam & 0xFFFF;
            if (id == kButtonClose || id == kButtonCancel || id == kButtonConfirm) {
                quitOnDestroy = false;
                DestroyWindow();
                PostQuitMessage(id == kButtonConfirm ? 1 : 2);
                return 0;
            }
        }
        return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
    }
};

struct PreviewOptions {
    int progress = 0;
    QString status;
    QString percent;
    bool disableChange = false;
};

class CMainWindowPreview : public CMainPreview {
public:
    explicit CMainWindowPreview(const PreviewOptions& options) : options(options) {}

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == WM_COMMAND && (wParam & 0xFFFF) == kButtonChangeLocation) {
            CDialogPreview dialog;
            std::printf("dialog ended with %d\n", dialog.RunModal(Window()));
            std::fflush(stdout);
            return 0;
        }
        return CMainPreview::ProcessWindowMessage(message, wParam, lParam);
    }

protected:
    void OnInitWindow() override {
        CMainPreview::OnInitWindow();
        SetProgress(QStringLiteral("PROGRESS.PNG"), options.progress);
        SetLabelText(kLabelStatus, options.status);
        SetLabelText(kLabelPercent, options.percent);
        if (options.disableChange) {
            DisableButton(kButtonChangeLocation);
        }
    }

private:
    PreviewOptions options;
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
    parser.addOptions(
        {noPanesOption, dialogOption, progressOption, statusOption, percentOption, disableOption});
    parser.process(application);

    int code = 0;
    if (parser.isSet(dialogOption)) {
        CDialogPreview dialog;
        code = dialog.RunModal(nullptr);
    } else {
        PreviewOptions options;
        options.progress = parser.value(progressOption).toInt();
        options.status = parser.value(statusOption);
        options.percent = parser.value(percentOption);
        options.disableChange = parser.isSet(disableOption);
        CMainWindowPreview window(options);
        code = window.RunModal(nullptr);
    }
    std::printf("window ended with %d\n", code);
    return code;
}
