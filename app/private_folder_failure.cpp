#include "private_folder_failure.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A box on a platform that shows nothing would wait for a click forever.
bool CanShowMessageBox() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && (std::strncmp(platform, "offscreen", 9) == 0 ||
                     std::strncmp(platform, "minimal", 7) == 0)) {
        return false;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland) || (platform && *platform);
}

} // namespace

int ReportNoPrivateFolder(int argc, char** argv, const std::string& why) {
    std::fprintf(stderr, "korvath-downloader: no private folder for the single-instance lock: %s\n",
                 why.c_str());
    if (CanShowMessageBox()) {
        QApplication application(argc, argv);
        QMessageBox::critical(
            nullptr, QStringLiteral("Korvath"),
            QStringLiteral("找不到只属于当前用户的私有文件夹，下载器无法启动。\n\n") +
                QString::fromLocal8Bit(why.c_str())
                    .replace(QStringLiteral("; "), QStringLiteral("\n")));
    }
    return -1;
}
