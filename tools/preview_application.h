#pragma once

#include <memory>
#include <string>
#include <vector>

// What the skin preview needs of its platform: the application that runs its
// windows (with the browser panes, unless left out), its arguments and the
// folder the path dialog proposes.
class CPreviewApplication {
public:
    CPreviewApplication(int& argc, char** argv, bool panes);
    ~CPreviewApplication();
    CPreviewApplication(const CPreviewApplication&) = delete;
    CPreviewApplication& operator=(const CPreviewApplication&) = delete;

    // The arguments after the program's name.
    std::vector<std::u16string> Arguments() const;
    std::u16string HomeFolder() const;

private:
    struct Platform;
    std::unique_ptr<Platform> platform;
};
