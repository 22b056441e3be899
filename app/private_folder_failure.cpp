/*
 * Reports the failure on standard error first, so the reason is recorded even when no box can
 * follow, then shows a message box if the environment points to a usable display.
 */
#include "private_folder_failure.h"

#include "message_box.h"
#include "text.h"
#include "window_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A box on a platform that shows nothing would wait for a click forever.
bool CanShowMessageBox() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // The lengths 9 and 7 compare prefixes, so a value with options after the name, such as
    // "minimal:x", is matched too.
    if (platform && (std::strncmp(platform, "offscreen", 9) == 0 ||
                     std::strncmp(platform, "minimal", 7) == 0)) {
        return false;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland) || (platform && *platform);
}

} // namespace

std::u16string NoPrivateFolderMessage(const std::string& why) {
    std::string lines;
    for (size_t at = 0; at < why.size(); ++at) {
        // "a; b" becomes two lines, "a" and "b": the extra step below skips the space. A ";"
        // without a space after it stays in the text.
        if (why.compare(at, 2, "; ") == 0) {
            lines += '\n';
            ++at;
        } else {
            lines += why[at];
        }
    }
    std::u16string text = u"找不到只属于当前用户的私有文件夹，下载器无法启动。\n\n";
    text += Utf8ToUtf16(lines);
    return text;
}

int ReportNoPrivateFolder(int argc, char** argv, const std::string& why) {
    std::fprintf(stderr, "korvath-downloader: no private folder for the single-instance lock: %s\n",
                 why.c_str());
    if (CanShowMessageBox()) {
        CWindowSystem windowSystem(argc, argv, nullptr);
        ShowErrorMessage(nullptr, u"Korvath", NoPrivateFolderMessage(why));
    }
    return -1;
}
