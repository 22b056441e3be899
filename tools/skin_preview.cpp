// Shows the skinned window toolkit with the main window's controls, or with
// the path dialog's (--dialog). In the main window the change-location button
// opens the dialog over it, as a nested modal run; every button's command is
// printed.
//
//   skin_preview [--dialog] [--no-panes] [--progress PERCENT] [--status TEXT]
//                [--percent TEXT] [--disable-change] [--action ID] [--tick MS]

#include "launcher_window.h"
#include "main_layout.h"
#include "main_preview.h"
#include "message_loop.h"
#include "path_dlg.h"
#include "preview_application.h"
#include "text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Filled by main and copied into the window. Zero in action leaves the buttons as the base class
// set them up, and zero in tickMs starts no timer.
struct PreviewOptions {
    std::u16string home; // what the path dialog proposes
    int progress = 0;
    std::u16string status;
    std::u16string percent;
    bool disableChange = false;
    uint32_t action = 0; // the action button shown instead of start
    int tickMs = 0;      // the status line counts up this often
};

// Lays the options over the state CMainPreview sets up, then watches the window's messages. It
// answers the change-location command and its own timer itself and passes the rest to the base
// class, including the other commands once they are printed.
class CMainWindowPreview : public CMainPreview {
public:
    explicit CMainWindowPreview(const PreviewOptions& options) : options(options) {}

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == KWM_COMMAND) {
            std::printf("command %u\n", static_cast<unsigned>(wParam));
            // Output to a pipe or file is buffered, so without the flush a command would not show
            // up as it happens.
            std::fflush(stdout);
        }
        // Only the low 16 bits of wParam are compared with the button's ID, while the line printed
        // above shows the whole value.
        if (message == KWM_COMMAND && (wParam & 0xFFFF) == kButtonChangeLocation) {
            CPathDlg dialog(options.home);
            // The modal run happens while printf's argument is evaluated, so this handler returns
            // only after the dialog has ended and its result is printed.
            std::printf("dialog ended with %d\n", dialog.RunModal(Window()));
            std::fflush(stdout);
            return 0;
        }
        if (message == KWM_TIMER && wParam == kTickTimer) {
            ++ticks;
            SetLabelText(kLabelStatus, options.status + u" " + Utf8ToUtf16(std::to_string(ticks)));
            // The percent runs from 0 to 100 and wraps: tick 100 gives 100, tick 101 gives 0. The
            // first tick already replaces the value from --progress.
            SetProgress(u"PROGRESS.PNG", ticks % 101);
            return 0;
        }
        return CMainPreview::ProcessWindowMessage(message, wParam, lParam);
    }

protected:
    void OnInitWindow() override {
        // The base class goes first, so that the options below override what it sets up.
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
                // One button at most gets true. An ID that is none of these four gives false for
                // all of them.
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

const char kUsage[] = "Usage: skin_preview [options]\n"
                      "  --dialog            Show the path dialog.\n"
                      "  --no-panes          Run without the browser panes.\n"
                      "  --progress PERCENT  Bar percent (37).\n"
                      "  --status TEXT       Status line.\n"
                      "  --percent TEXT      Second line.\n"
                      "  --disable-change    Disable the change-location button.\n"
                      "  --action ID         The action button shown (103, 107, 108, 109).\n"
                      "  --tick MS           Count the status line up every MS milliseconds.\n";

// Options as "--name value" or "--name=value"; nullopt (after a message) for
// anything else.
std::optional<std::map<std::u16string, std::u16string>>
ParseOptions(const std::vector<std::u16string>& arguments) {
    // The flag tells whether the option takes a value.
    const std::map<std::u16string, bool> known = {
        {u"dialog", false}, {u"no-panes", false}, {u"progress", true},
        {u"status", true},  {u"percent", true},   {u"disable-change", false},
        {u"action", true},  {u"tick", true},      {u"help", false},
    };
    std::map<std::u16string, std::u16string> options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& argument = arguments[i];
        if (argument == u"-h") {
            // Indexing a map inserts an empty value, which is enough because main tests such
            // options by their presence.
            options[u"help"];
            continue;
        }
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (argument.rfind(u"--", 0) != 0) {
            std::fprintf(stderr, "skin_preview: unexpected argument %s\n",
                         Utf16ToUtf8(argument).c_str());
            return std::nullopt;
        }
        const size_t equals = argument.find(u'=');
        // In "--status=Busy" the equals sign is at index 8, so the name is the 6 characters after
        // the dashes, "status".
        const std::u16string name =
            argument.substr(2, equals == std::u16string::npos ? std::u16string::npos : equals - 2);
        const auto option = known.find(name);
        if (option == known.end()) {
            std::fprintf(stderr, "skin_preview: unknown option %s\n",
                         Utf16ToUtf8(argument).c_str());
            return std::nullopt;
        }
        if (!option->second) {
            options[name];
        } else if (equals != std::u16string::npos) {
            // Only the first equals sign splits, so the value may contain more of them. A repeated
            // option keeps its last value.
            options[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The increment consumes the next argument as the value, so the loop does not read it
            // as an option.
            options[name] = arguments[++i];
        } else {
            std::fprintf(stderr, "skin_preview: %s needs a value\n", Utf16ToUtf8(argument).c_str());
            return std::nullopt;
        }
    }
    return options;
}

// Text that does not start with a number gives 0, which for --action and --tick means the same as
// leaving them out.
int Number(const std::u16string& text) {
    return std::atoi(Utf16ToUtf8(text).c_str());
}

} // namespace

int main(int argc, char** argv) {
    bool panes = true;
    // The constructor needs this answer before ParseOptions can run, since the parsed arguments
    // come from the application object. Hence the separate scan of argv.
    for (int i = 1; i < argc; ++i) {
        panes = panes && std::strcmp(argv[i], "--no-panes") != 0;
    }
    // Declared before the windows, so it is destroyed after them.
    CPreviewApplication application(argc, argv, panes);
    const auto options = ParseOptions(application.Arguments());
    if (!options) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (options->count(u"help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The fallback applies only when the option is absent: "--status=" is found and gives an empty
    // status line.
    const auto value = [&](const char16_t* name, const char16_t* fallback) {
        const auto found = options->find(name);
        return found != options->end() ? found->second : std::u16string(fallback);
    };

    int code = 0;
    // Here the options for the main window are still checked by ParseOptions but have no effect.
    if (options->count(u"dialog")) {
        CPathDlg dialog(application.HomeFolder());
        code = dialog.RunModal(nullptr);
    } else {
        PreviewOptions preview;
        preview.home = application.HomeFolder();
        preview.progress = Number(value(u"progress", u"37"));
        preview.status = value(u"status", u"正在下载文件……1.50 GB/4.05 GB, 2.31 MB/秒");
        preview.percent = value(u"percent", u"37.04 %，剩余时间：18分51秒");
        preview.disableChange = options->count(u"disable-change") != 0;
        preview.action = static_cast<uint32_t>(Number(value(u"action", u"0")));
        preview.tickMs = Number(value(u"tick", u"0"));
        CMainWindowPreview window(preview);
        code = window.RunModal(nullptr);
    }
    std::printf("window ended with %d\n", code);
    // The result of the modal run becomes the exit code.
    return code;
}
