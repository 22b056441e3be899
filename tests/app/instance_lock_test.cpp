#include "instance_lock.h"
#include "runtime_folder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets (or removes) an environment variable for one test.
class CScopedVariable {
public:
    CScopedVariable(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) {
            previous = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~CScopedVariable() {
        if (previous) {
            setenv(name, previous->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

fs::path MakeFolder(const fs::path& path, mode_t mode) {
    fs::create_directory(path);
    chmod(path.c_str(), mode);
    return path;
}

std::string FallbackName() {
    return "korvath-" + std::to_string(geteuid());
}

} // namespace

// Which folder serves as the private runtime folder, for each state of
// $XDG_RUNTIME_DIR and of the fallback in the temporary folder.
TEST(PrivateRuntimeFolderTest, ChoosesOnlyFoldersOfThisUserAlone) {
    struct Case {
        const char* name;
        // Prepares the runtime folder candidate and the temporary folder;
        // returns the value for XDG_RUNTIME_DIR.
        std::function<std::optional<std::string>(const fs::path& root, const fs::path& temp)>
            prepare;
        // "xdg", "fallback" or "" (refused)
        std::string expected;
    };
    const Case cases[] = {
        {"private runtime folder",
         [](const fs::path& root, const fs::path&) {
             return MakeFolder(root / "run", 0700).string();
         },
         "xdg"},
        {"runtime folder given with a trailing slash",
         [](const fs::path& root, const fs::path&) {
             return MakeFolder(root / "run", 0700).string() + "/";
         },
         "xdg"},
        {"runtime folder open to the group",
         [](const fs::path& root, const fs::path&) {
             return MakeFolder(root / "run", 0750).string();
         },
         "fallback"},
        {"runtime folder readable by others",
         [](const fs::path& root, const fs::path&) {
             return MakeFolder(root / "run", 0704).string();
         },
         "fallback"},
        {"runtime folder is a symbolic link",
         [](const fs::path& root, const fs::path&) {
             MakeFolder(root / "real", 0700);
             fs::create_directory_symlink(root / "real", root / "run");
             return (root / "run").string();
         },
         "fallback"},
        {"runtime folder is a file",
         [](const fs::path& root, const fs::path&) {
             WriteFile(root / "run", "");
             chmod((root / "run").c_str(), 0600);
             return (root / "run").string();
         },
         "fallback"},
        {"runtime folder missing",
         [](const fs::path& root, const fs::path&) { return (root / "none").string(); },
         "fallback"},
        {"relative runtime folder",
         [](const fs::path&, const fs::path&) { return std::string("run"); }, "fallback"},
        {"no runtime folder", [](const fs::path&, const fs::path&) { return std::nullopt; },
         "fallback"},
        {"fallback exists and is private",
         [](const fs::path&, const fs::path& temp) {
             MakeFolder(temp / FallbackName(), 0700);
             return std::nullopt;
         },
         "fallback"},
        {"fallback exists open to others",
         [](const fs::path&, const fs::path& temp) {
             MakeFolder(temp / FallbackName(), 0755);
             return std::nullopt;
         },
         ""},
        {"fallback planted as a symbolic link to a private folder",
         [](const fs::path& root, const fs::path& temp) {
             MakeFolder(root / "planted", 0700);
             fs::create_directory_symlink(root / "planted", temp / FallbackName());
             return std::nullopt;
         },
         ""},
        {"fallback planted as a file",
         [](const fs::path&, const fs::path& temp) {
             WriteFile(temp / FallbackName(), "");
             return std::nullopt;
         },
         ""},
        {"fallback cannot be created",
         [](const fs::path&, const fs::path& temp) {
             // The temporary folder does not exist.
             fs::remove(temp);
             return std::nullopt;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir root;
        const fs::path temp = MakeFolder(root.Path() / "tmp", 0777);
        const std::optional<std::string> runtime = c.prepare(root.Path(), temp);
        CScopedVariable xdg("XDG_RUNTIME_DIR", runtime);
        CScopedVariable tmpdir("TMPDIR", temp.string());

        const std::string folder = PrivateRuntimeFolder();
        if (c.expected == "xdg") {
            EXPECT_EQ(folder, (root.Path() / "run").string());
        } else if (c.expected == "fallback") {
            EXPECT_EQ(folder, (temp / FallbackName()).string());
            struct stat status {};
            ASSERT_EQ(lstat(folder.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(folder, "");
        }
    }
}

TEST(PrivateRuntimeFolderTest, RefusesFallbackOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the folder away";
    }
    CTempDir root;
    const fs::path temp = MakeFolder(root.Path() / "tmp", 0777);
    const fs::path fallback = MakeFolder(temp / FallbackName(), 0700);
    ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
    CScopedVariable xdg("XDG_RUNTIME_DIR", std::nullopt);
    CScopedVariable tmpdir("TMPDIR", temp.string());
    EXPECT_EQ(PrivateRuntimeFolder(), "");
}

TEST(InstanceLockTest, OneHolderAtATimeAndTheFileKeepsItsContent) {
    CTempDir folder;
    const fs::path lockPath = folder.Path() / kInstanceLockName;
    // A file left behind by an earlier copy, with content that must survive.
    WriteFile(lockPath, "left");

    const int first = OpenInstanceLock(folder.String());
    ASSERT_GE(first, 0);
    // Another open file description of the same file is a second process's view.
    EXPECT_EQ(OpenInstanceLock(folder.String()), -1);
    EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0) << "children must not inherit the lock";
    struct stat status {};
    ASSERT_EQ(stat(lockPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, geteuid());

    close(first);
    EXPECT_EQ(ReadFile(lockPath), "left");
    const int second = OpenInstanceLock(folder.String());
    EXPECT_GE(second, 0) << "a released lock is free again";
    close(second);
    EXPECT_TRUE(fs::exists(lockPath));
}

TEST(InstanceLockTest, NewLockFileIsPrivate) {
    CTempDir folder;
    const int fd = OpenInstanceLock(folder.String());
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(stat((folder.Path() / kInstanceLockName).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
    EXPECT_EQ(status.st_size, 0);
    close(fd);
}

// Anything planted at the lock path is refused and left as it was.
TEST(InstanceLockTest, RefusesPlantedLockPaths) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lockPath, const fs::path& outside)> plant;
    };
    const Case cases[] = {
        {"symbolic link to a file",
         [](const fs::path& lockPath, const fs::path& outside) {
             fs::create_symlink(outside / "canary", lockPath);
         }},
        {"dangling symbolic link",
         [](const fs::path& lockPath, const fs::path& outside) {
             fs::create_symlink(outside / "created-through-link", lockPath);
         }},
        {"hard link to a file",
         [](const fs::path& lockPath, const fs::path& outside) {
             fs::create_hard_link(outside / "canary", lockPath);
         }},
        {"named pipe", [](const fs::path& lockPath,
                          const fs::path&) { ASSERT_EQ(mkfifo(lockPath.c_str(), 0600), 0); }},
        {"folder",
         [](const fs::path& lockPath, const fs::path&) { fs::create_directory(lockPath); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir folder;
        CTempDir outside;
        WriteFile(outside.Path() / "canary", "canary\n");
        chmod((outside.Path() / "canary").c_str(), 0644);
        c.plant(folder.Path() / kInstanceLockName, outside.Path());

        EXPECT_EQ(OpenInstanceLock(folder.String()), -1);
        EXPECT_EQ(ReadFile(outside.Path() / "canary"), "canary\n");
        struct stat status {};
        ASSERT_EQ(stat((outside.Path() / "canary").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_FALSE(fs::exists(outside.Path() / "created-through-link"));
        // The canary itself is not locked by the attempt.
        const int canary = open((outside.Path() / "canary").c_str(), O_RDONLY);
        EXPECT_EQ(flock(canary, LOCK_EX | LOCK_NB), 0);
        close(canary);
    }
}

TEST(InstanceLockTest, RefusesFoldersThatAreNotPrivate) {
    CTempDir root;
    const fs::path open = MakeFolder(root.Path() / "open", 0755);
    EXPECT_EQ(OpenInstanceLock(open.string()), -1);
    EXPECT_FALSE(fs::exists(open / kInstanceLockName));

    const fs::path real = MakeFolder(root.Path() / "real", 0700);
    fs::create_directory_symlink(real, root.Path() / "link");
    EXPECT_EQ(OpenInstanceLock((root.Path() / "link").string()), -1);
    EXPECT_FALSE(fs::exists(real / kInstanceLockName));

    EXPECT_EQ(OpenInstanceLock((root.Path() / "missing").string()), -1);
}
