/*
 * Brings up an X server, starts openbox on it and waits until that has announced itself. When the
 * server does not start, the rest is skipped and Ready() stays false.
 */
#include "x_display.h"

#include <chrono>
#include <string>

CXDisplay::CXDisplay() {
    if (!server.Start(1024, 768)) {
        return;
    }
    name = server.Name();
    windowManager =
        std::make_unique<CChildProcess>(std::vector<std::string>{"/usr/bin/openbox"},
                                        EnvironmentChanges{{"DISPLAY", name}}, "/dev/null");
    // The root property names a window only once a window manager runs; until then the text is
    // missing and the poll goes on.
    ready = PollCommand(
        [this] {
            return Run("xprop -root _NET_SUPPORTING_WM_CHECK").second.find("window id") !=
                   std::string::npos;
        },
        std::chrono::seconds(20));
}

CXDisplay::~CXDisplay() {
    // The window manager goes before its server.
    windowManager.reset();
}

std::pair<int, std::string> CXDisplay::Run(const std::string& command) const {
    return RunCommand("DISPLAY=" + name + " " + command + " 2>/dev/null");
}
