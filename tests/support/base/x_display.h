#pragma once

#include "child_process.h"
#include "xvfb_display.h"

#include <memory>
#include <string>

// A private X server (Xvfb, numbered by the server itself) with a window
// manager, so that windows can be minimised, restored and closed as on a desktop.
class CXDisplay {
public:
    CXDisplay();
    ~CXDisplay();
    CXDisplay(const CXDisplay&) = delete;
    CXDisplay& operator=(const CXDisplay&) = delete;

    bool Ready() const { return ready; }
    // ":N"
    const std::string& Name() const { return name; }
    // Runs an X client command line on this display: exit code and output.
    std::pair<int, std::string> Run(const std::string& command) const;

private:
    CXvfbDisplay server;
    std::string name;
    std::unique_ptr<CChildProcess> windowManager;
    bool ready = false;
};
