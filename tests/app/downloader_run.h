#pragma once

#include "child_process.h"
#include "temp_dir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

// One test's private runtime folder, and starts of the program (or a test
// program built on the same shell) that use it. Every start writes its
// output to a file of its own beside the folder, with the message trace on.
class CDownloaderRun {
public:
    // display: an X display name, or empty for the offscreen platform.
    explicit CDownloaderRun(std::string display = {});

    std::unique_ptr<CChildProcess> Start(const EnvironmentChanges& extra = {},
                                         const std::string& program = DownloaderProgram());
    // The same, as another user through setpriv.
    std::unique_ptr<CChildProcess> StartAsNobody(const std::vector<std::string>& command,
                                                 const EnvironmentChanges& extra = {});
    // A copy of program that another user can run wherever the build lives.
    std::string CopyForAnotherUser(const std::string& program) const;

    std::string Folder() const { return folder.String(); }
    std::filesystem::path LockPath() const;
    std::filesystem::path SocketPath() const;
    std::string Scratch() const { return scratch.String(); }
    EnvironmentChanges Environment() const;

    static std::string DownloaderProgram();
    static std::string TestProgram(const std::string& name);

private:
    std::string NextOutputFile();

    CTempDir folder;
    CTempDir scratch;
    std::string display;
    int starts = 0;
};

// Exit code of a second instance as the parent sees it (-1 in eight bits).
inline constexpr int kSecondInstanceExit = 255;

// Lines of the message trace: the main window is shown; an activation
// reached it.
inline constexpr char kShown[] = "main window shown";
inline constexpr char kBroughtToFront[] = "WM_BRING_TO_FRONT";
// Long enough for a stray message queued behind the awaited ones to arrive.
inline constexpr std::chrono::milliseconds kSettle{300};
