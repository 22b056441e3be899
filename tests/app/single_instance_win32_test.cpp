// The single-instance lock file and the activation interface on Windows,
// in-process and against a peer process that holds them until it is killed.
#include "activation_server.h"
#include "file_bytes.h"
#include "instance_lock.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// activation_peer serving a folder until it is killed (as a crash would end
// it) or gives up.
class CServingPeer {
public:
    CServingPeer(const fs::path& folder, const fs::path& record) {
        std::wstring command = L"\"" + fs::path(KORVATH_ACTIVATION_PEER).wstring() +
                               L"\" serve \"" + folder.wstring() + L"\" \"" + record.wstring() +
                               L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &created)) {
            ::CloseHandle(created.hThread);
            process = created.hProcess;
        }
    }
    ~CServingPeer() { Kill(); }
    CServingPeer(const CServingPeer&) = delete;
    CServingPeer& operator=(const CServingPeer&) = delete;

    bool Started() const { return process != nullptr; }
    void Kill() {
        if (process) {
            ::TerminateProcess(process, 9);
            ::WaitForSingleObject(process, INFINITE);
            ::CloseHandle(process);
            process = nullptr;
        }
    }
    // Its exit code once it ends by itself within the limit; STILL_ACTIVE otherwise.
    DWORD ExitCode(DWORD limitMs) const {
        DWORD code = STILL_ACTIVE;
        if (::WaitForSingleObject(process, limitMs) == WAIT_OBJECT_0) {
            ::GetExitCodeProcess(process, &code);
        }
        return code;
    }

private:
    HANDLE process = nullptr;
};

size_t Lines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

// One holder at a time; the file goes with its holder, and a file left
// without one does not stand in the way.
TEST(WindowsInstanceLock, OneHolderAndTheFileGoesWithIt) {
    CTempDir folder;
    const fs::path lockPath = folder.Path() / kInstanceLockName;
    WriteBytes(lockPath, "left by a copy that is gone");

    const int first = OpenInstanceLock(folder.String());
    ASSERT_NE(first, -1);
    EXPECT_EQ(fs::file_size(lockPath), 0u);
    EXPECT_EQ(OpenInstanceLock(folder.String()), -1) << "a second opener got the lock";
    EXPECT_TRUE(fs::exists(lockPath));
    EXPECT_FALSE(::DeleteFileW(lockPath.c_str())) << "the held lock file was deleted";

    CloseInstanceLock(first);
    EXPECT_FALSE(fs::exists(lockPath)) << "the lock file outlived its holder";
    const int again = OpenInstanceLock(folder.String());
    EXPECT_NE(again, -1) << "a released lock is free again";
    CloseInstanceLock(again);
}

TEST(WindowsActivation, EachCallActivatesOnceAndAServerStartedTwiceFails) {
    std::atomic<int> activations{0};
    std::string token = "unset";
    CActivationServer server([&](const std::string& sent) {
        token = sent;
        ++activations;
    });
    CActivationServer second([&](const std::string&) { ADD_FAILURE() << "second server called"; });
    ASSERT_TRUE(server.Start({}));
    EXPECT_FALSE(second.Start({})) << "two servers at once";
    for (int i = 1; i <= 3; ++i) {
        NotifyActivationServer({});
        ASSERT_TRUE(WaitFor([&] { return activations == i; })) << "call " << i;
    }
    EXPECT_EQ(token, "");

    server.Stop();
    // No server: the call fails, and that failure is ignored.
    NotifyActivationServer({});
    EXPECT_EQ(activations, 3);
    // A stopped server leaves the interface free for a new one.
    ASSERT_TRUE(server.Start({}));
    NotifyActivationServer({});
    EXPECT_TRUE(WaitFor([&] { return activations == 4; }));
}

// A first copy in another process: its lock refuses this one, a second
// server (with a lock of its own) gives up, a call reaches the first; once it
// is killed its lock file is gone and both are free.
TEST(WindowsActivation, PeerHoldsLockAndEndpointUntilItEnds) {
    CTempDir folder;
    CTempDir otherFolder;
    const fs::path record = folder.Path() / "record.txt";
    const fs::path lockPath = folder.Path() / kInstanceLockName;
    CServingPeer peer(folder.Path(), record);
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadBytes(record), "ready") == 1; }))
        << "the peer did not come up: " << ReadBytes(record);
    EXPECT_EQ(OpenInstanceLock(folder.String()), -1);

    const fs::path otherRecord = otherFolder.Path() / "record.txt";
    CServingPeer second(otherFolder.Path(), otherRecord);
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.ExitCode(20000), 1u) << "a second server took the endpoint";
    EXPECT_EQ(ReadBytes(otherRecord), "");

    NotifyActivationServer(folder.String());
    EXPECT_TRUE(WaitFor([&] { return Lines(ReadBytes(record), "activated") == 1; }))
        << ReadBytes(record);

    peer.Kill();
    EXPECT_FALSE(fs::exists(lockPath)) << "the lock file outlived its holder";
    const int lock = OpenInstanceLock(folder.String());
    EXPECT_NE(lock, -1);
    std::atomic<int> activations{0};
    CActivationServer server([&](const std::string&) { ++activations; });
    ASSERT_TRUE(server.Start(folder.String())) << "the endpoint outlived its holder";
    NotifyActivationServer(folder.String());
    EXPECT_TRUE(WaitFor([&] { return activations == 1; }));
    server.Stop();
    CloseInstanceLock(lock);
}
