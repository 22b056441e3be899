// The korvath-manifest program as a publisher's script and terminal see it,
// and its signed manifest served by nginx to a download job.

#include "download_test_support.h"
#include "files_download.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ProgramResult {
    int code = -1;
    std::string out;
    std::string err;
};

// In a forked child: becomes the tool with args; never returns.
[[noreturn]] void ExecTool(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(KORVATH_MANIFEST_TOOL)};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Runs the tool as a child process, its two outputs in files.
ProgramResult RunProgram(const std::vector<std::string>& args, const fs::path& folder) {
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ExecTool(args);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
}

// Runs the tool on a terminal of the given width; returns all it showed there.
std::string RunOnTerminal(const std::vector<std::string>& args, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        ExecTool(args);
    }
    std::string shown;
    char block[4096];
    for (ssize_t got; (got = ::read(master, block, sizeof(block))) > 0;) {
        shown.append(block, static_cast<size_t>(got));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    return shown;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.Path() / "nginx");
        PutFile(client / "Binaries" / "Game.exe", PatternBytes(3 * 1024 * 1024 + 17, 1));
        PutFile(client / "Data" / "存档 #1" / "100% done.txt", PatternBytes(5000, 2));
        // '?' and '#' would end a URL's path unless the downloader escapes them.
        PutFile(client / "Data" / "why & #2.txt", PatternBytes(700, 3));
        PutFile(client / "Data" / "Empty.txt", "");
    }

    CTempDir temp;
    fs::path www = temp.Path() / "www";
    fs::path client = www / "client";
    fs::path manifest = www / "v_std" / "Installer_Manifest" / "Current.txt";
};

TEST_F(ProgramTest, InAPipeOneLineOnATerminalABar) {
    fs::create_directories(manifest.parent_path());
    const ProgramResult piped = RunProgram(
        {"create", client.string(), "--base-url", "http://x/client", "-o", manifest.string()},
        temp.Path());
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(piped.err.begin(), piped.err.end(), '\n'), 1) << piped.err;
    EXPECT_EQ(piped.err.rfind("korvath-manifest: wrote " + manifest.string() +
                                  ": 4 files, 6 pieces, 3.0 MiB, hashed in ",
                              0),
              0u)
        << piped.err;

    const std::string shown = RunOnTerminal(
        {"create", client.string(), "--base-url", "http://x/client", "-o", manifest.string()}, 72);
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%  3.0 MiB / 3.0 MiB"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\x1b[Kkorvath-manifest: wrote "), std::string::npos) << shown;

    // The check's own diagnostic lines stay out of verify's listing.
    PutFile(client / "Data" / "Empty.txt", "x");
    const ProgramResult verified =
        RunProgram({"verify", client.string(), manifest.string()}, temp.Path());
    EXPECT_EQ(verified.code, 1) << verified.err;
    EXPECT_EQ(verified.out, "surplus\t0\t1\t\\Data\\Empty.txt\n");
    EXPECT_EQ(std::count(verified.err.begin(), verified.err.end(), '\n'), 1) << verified.err;

    const ProgramResult failed =
        RunProgram({"show", (temp.Path() / "absent").string()}, temp.Path());
    EXPECT_EQ(failed.code, 2);
    EXPECT_EQ(failed.err, "korvath-manifest: show: " + (temp.Path() / "absent").string() +
                              ": No such file or directory\n");
}

TEST_F(ProgramTest, ASignedManifestServedByNginxIsDownloadedOnlyWhileItsSignatureHolds) {
    NginxServer server(temp.Path() / "nginx", www);
    ASSERT_TRUE(server.Running());
    fs::create_directories(manifest.parent_path());
    const fs::path privateKey = temp.Path() / "publisher.pem";
    const fs::path publicKey = temp.Path() / "publisher.pub.pem";
    for (const std::vector<std::string>& step : {
             std::vector<std::string>{"create", client.string(), "--base-url",
                                      server.Url("/client"), "-o", manifest.string()},
             {"keygen", "-o", privateKey.string()},
             {"sign", manifest.string(), "--key", privateKey.string()},
         }) {
        const ProgramResult result = RunProgram(step, temp.Path());
        ASSERT_EQ(result.code, 0) << step[0] << ": " << result.err;
    }

    const fs::path save = temp.Path() / "save";
    // The fake clock only shortens the worker's idle sleeps.
    CFakeClock clock;
    JobOptions options = TestJobOptions(clock, server.Url("/v_std/Installer_Manifest/Current.txt"));
    options.manifestKey = publicKey.string();
    {
        CFilesDownload job(options);
        EXPECT_EQ(RunUntilEnd(job, save).phase, JobPhase::Complete);
        job.Shutdown();
    }
    for (const char* name : {"Binaries/Game.exe", "Data/存档 #1/100% done.txt", "Data/why & #2.txt",
                             "Data/Empty.txt"}) {
        EXPECT_EQ(ReadBytes(save / name), ReadBytes(client / name)) << name;
    }
    const ProgramResult verified = RunProgram(
        {"verify", save.string(), manifest.string(), "--key", publicKey.string()}, temp.Path());
    EXPECT_EQ(verified.code, 0) << verified.err;

    // The publisher changes the client and makes a new manifest but does not
    // sign it: the old signature no longer fits, and the list is refused.
    PutFile(client / "Readme.txt", "new");
    ASSERT_EQ(RunProgram({"create", client.string(), "--base-url", server.Url("/client"), "-o",
                          manifest.string()},
                         temp.Path())
                  .code,
              0);
    CFilesDownload job(options);
    EXPECT_EQ(RunUntilEnd(job, save).phase, JobPhase::ListFailed);
    job.Shutdown();
    EXPECT_FALSE(fs::exists(save / "Readme.txt"));
}

} // namespace
