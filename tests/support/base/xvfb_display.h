#pragma once

#include <string>
#include <sys/types.h>

// A private X server for one test process: Xvfb picks a free display number
// and reports it through -displayfd, so parallel tests never share a display.
class CXvfbDisplay {
public:
    CXvfbDisplay() = default;
    ~CXvfbDisplay();
    CXvfbDisplay(const CXvfbDisplay&) = delete;
    CXvfbDisplay& operator=(const CXvfbDisplay&) = delete;

    // Starts the server with one screen of the given size; false when it did
    // not come up. On success DISPLAY names it for this process and its children.
    bool Start(int width, int height);
    const std::string& Name() const { return name; }

private:
    pid_t pid = -1;
    std::string name;
};
