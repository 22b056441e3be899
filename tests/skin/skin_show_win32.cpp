// A skinned window from the carried pictures with a few of the main window's
// controls, for the screenshot test under wine: the close button ends the
// program with 101; every other click prints its command.

#include "launcher_window.h"

#include <cstdio>

namespace {

class CShowWindow : public CLauncherWindow {
public:
    CShowWindow() : CLauncherWindow(u"BG") {
        buttonSpecs = {{599, 8, 101, 0}, {361, 233, 102, 0}, {461, 218, 103, 0}};
        progressSpecs = {{17, 290, u"PROGRESS.PNG"}};
        LabelSpec status;
        status.rect = {16, 267, 360, 293};
        status.id = 9527;
        status.font.height = 11;
        status.font.weight = 600;
        status.font.charSet = 134;
        status.color = 0xFFFFFFFF;
        labelSpecs = {status};
    }

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message == KWM_COMMAND) {
            if (wParam == 101) {
                EndRun(101);
            } else {
                std::printf("command %u\n", static_cast<unsigned>(wParam));
                std::fflush(stdout);
            }
            return 0;
        }
        if (message == KWM_CLOSE) {
            EndRun(101);
            return 0;
        }
        return CLauncherWindow::ProcessWindowMessage(message, wParam, lParam);
    }

protected:
    void OnInitWindow() override {
        SetProgress(u"PROGRESS.PNG", 37);
        SetLabelText(9527, u"正在下载文件……1.50 GB/4.05 GB, 2.31 MB/秒");
    }
};

} // namespace

int main() {
    CShowWindow window;
    const int code = window.RunModal(nullptr);
    std::printf("window ended with %d\n", code);
    return code;
}
