/*
 * Checks the choice of a private runtime folder and the lock file that admits one holder at a
 * time. The folder tests build candidate folders under a temporary root, point XDG_RUNTIME_DIR,
 * TMPDIR and HOME at them and compare the path that PrivateRuntimeFolder returns. The lock tests
 * call OpenInstanceLock on folders and lock paths in various states, and look at the returned
 * descriptor and at what happened to the files. Refusals are tested with one flaw at a time where
 * possible, so that a failing case points at the check that is missing.
 */
#include "file_bytes.h"
#include "instance_lock.h"
#include "runtime_folder.h"
#include "scoped_variable.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path MakeFolder(const fs::path& path, mode_t mode) {
    fs::create_directory(path);
    // The mode is set in a separate step because the umask would cut it down on creation: 0777
    // under a umask of 022 would end up as 0755. Only the last folder of the path is created, so
    // its parent must exist.
    chmod(path.c_str(), mode);
    return path;
}

// This must be the name PrivateRuntimeFolder itself uses in the temporary folder; otherwise the
// planted entries would not stand in its way. For root it is korvath-0.
std::string FallbackName() {
    return "korvath-" + std::to_string(geteuid());
}

} // namespace

// Which folder serves as the private runtime folder, for each state of
// $XDG_RUNTIME_DIR, of the fallback in the temporary folder and of the one
// under the home folder.
TEST(PrivateRuntimeFolderTest, ChoosesOnlyFoldersOfThisUserAlone) {
    // The home is a reference that can be changed: a case that assigns it redirects both the HOME
    // variable and the expected path below.
    struct Folders {
        const fs::path& root;
        const fs::path& temp;
        std::string& home; // $HOME, root/home (mode 0755) unless a case changes it
    };
    struct Case {
        const char* name;
        // Prepares the candidates; returns the value for XDG_RUNTIME_DIR.
        std::function<std::optional<std::string>(Folders& f)> prepare;
        // "xdg", "fallback", "home" or "" (refused)
        std::string expected;
    };
    // Turns a step that only plants entries into one that also leaves XDG_RUNTIME_DIR unset, so
    // the choice starts at the fallback.
    const auto noRuntime = [](std::function<void(Folders&)> plant) {
        return [plant](Folders& f) -> std::optional<std::string> {
            plant(f);
            return std::nullopt;
        };
    };
    // Another user's (here: a planted) entry in the temporary folder.
    const auto fallbackTaken = [](Folders& f) { MakeFolder(f.temp / FallbackName(), 0755); };
    // Reads the home when called, so a case that changes the home has to do so first.
    const auto cacheOf = [](const Folders& f) { return fs::path(f.home) / ".cache"; };
    // The candidates are tried in the order runtime folder, fallback, home. A case that expects a
    // later one must therefore spoil those before it, which is why the home cases begin with
    // fallbackTaken.
    const Case cases[] = {
        {"private runtime folder",
         [](Folders& f) { return MakeFolder(f.root / "run", 0700).string(); }, "xdg"},
        {"runtime folder given with a trailing slash",
         [](Folders& f) { return MakeFolder(f.root / "run", 0700).string() + "/"; }, "xdg"},
        {"runtime folder open to the group",
         [](Folders& f) { return MakeFolder(f.root / "run", 0750).string(); }, "fallback"},
        {"runtime folder readable by others",
         [](Folders& f) { return MakeFolder(f.root / "run", 0704).string(); }, "fallback"},
        {"runtime folder is a symbolic link",
         [](Folders& f) {
             // The target is private, so the link itself is the only ground for refusal.
             MakeFolder(f.root / "real", 0700);
             fs::create_directory_symlink(f.root / "real", f.root / "run");
             return (f.root / "run").string();
         },
         "fallback"},
        {"runtime folder is a file",
         [](Folders& f) {
             WriteBytes(f.root / "run", "");
             // With 0600 nobody else has access, which leaves the file type as the reason to
             // refuse it.
             chmod((f.root / "run").c_str(), 0600);
             return (f.root / "run").string();
         },
         "fallback"},
        {"runtime folder missing", [](Folders& f) { return (f.root / "none").string(); },
         "fallback"},
        {"relative runtime folder", [](Folders&) { return std::string("run"); }, "fallback"},
        {"no runtime folder", noRuntime([](Folders&) {}), "fallback"},
        {"fallback exists and is private",
         noRuntime([](Folders& f) { MakeFolder(f.temp / FallbackName(), 0700); }), "fallback"},
        {"fallback exists open to others", noRuntime(fallbackTaken), "home"},
        {"fallback planted as a symbolic link to a private folder", noRuntime([](Folders& f) {
             MakeFolder(f.root / "planted", 0700);
             fs::create_directory_symlink(f.root / "planted", f.temp / FallbackName());
         }),
         "home"},
        {"fallback planted as a file",
         noRuntime([](Folders& f) { WriteBytes(f.temp / FallbackName(), ""); }), "home"},
        {"fallback cannot be created (no temporary folder)",
         noRuntime([](Folders& f) { fs::remove(f.temp); }), "home"},
        {"home folder missing: created with its cache folder", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             // Neither new nor home exists, so more than one missing level has to be created above
             // the cache folder.
             f.home = (f.root / "new" / "home").string();
         }),
         "home"},
        {"home cache folder is the user's own link", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             MakeFolder(f.root / "elsewhere", 0700);
             // A link is accepted for the cache folder, but not for the korvath folder inside it,
             // as a later case shows.
             fs::create_directory_symlink(f.root / "elsewhere", cacheOf(f));
         }),
         "home"},
        {"home cache folder writable by others", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             // Whoever can write to the cache folder could swap the korvath folder inside it, so
             // private permissions on korvath alone would not be enough.
             MakeFolder(cacheOf(f), 0777);
         }),
         ""},
        {"home fallback open to others", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             MakeFolder(cacheOf(f), 0700);
             MakeFolder(cacheOf(f) / "korvath", 0755);
         }),
         ""},
        {"home fallback is a symbolic link to a private folder", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             MakeFolder(cacheOf(f), 0700);
             MakeFolder(f.root / "planted", 0700);
             fs::create_directory_symlink(f.root / "planted", cacheOf(f) / "korvath");
         }),
         ""},
        {"home fallback is a file", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             MakeFolder(cacheOf(f), 0700);
             WriteBytes(cacheOf(f) / "korvath", "");
         }),
         ""},
        {"home folder cannot be created", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             // A regular file stands where a parent folder is needed, so creation fails even for
             // root, whom permissions would not stop.
             WriteBytes(f.root / "file", "");
             f.home = (f.root / "file" / "home").string();
         }),
         ""},
        {"relative home folder", noRuntime([&](Folders& f) {
             fallbackTaken(f);
             f.home = "home";
         }),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir root;
        const fs::path temp = MakeFolder(root.Path() / "tmp", 0777);
        std::string home = MakeFolder(root.Path() / "home", 0755).string();
        Folders folders{root.Path(), temp, home};
        // Runs before the variables are set, because it supplies the runtime value and may change
        // the home.
        const std::optional<std::string> runtime = c.prepare(folders);
        CScopedVariable xdg("XDG_RUNTIME_DIR", runtime);
        CScopedVariable tmpdir("TMPDIR", temp.string());
        CScopedVariable homeVariable("HOME", home);

        std::string why;
        const std::string folder = PrivateRuntimeFolder(&why);
        const fs::path expectedPath = c.expected == "xdg"        ? root.Path() / "run"
                                      : c.expected == "fallback" ? temp / FallbackName()
                                      : c.expected == "home" ? fs::path(home) / ".cache" / "korvath"
                                                             : fs::path();
        // Compared as text, so the spelling counts: for the case with a trailing slash the result
        // must be root/run without the slash.
        EXPECT_EQ(folder, expectedPath.string());
        if (c.expected.empty()) {
            // Each candidate says why it was refused.
            EXPECT_NE(why.find("XDG_RUNTIME_DIR"), std::string::npos) << why;
            EXPECT_NE(why.find((temp / FallbackName()).string()), std::string::npos) << why;
            EXPECT_TRUE(why.find(home) != std::string::npos ||
                        why.find("$HOME") != std::string::npos)
                << why;
            // A refusal returns an empty path, so there is no folder to examine.
            continue;
        }
        struct stat status {};
        // lstat does not follow links, so a link to a folder would fail the check for a folder.
        ASSERT_EQ(lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        if (c.expected != "xdg") {
            // The mask leaves the nine permission bits. They must be exactly 0700, whether the
            // folder was there before or was made by the call.
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        }
    }
}

// The attack of another user who creates this user's name in the shared
// temporary folder first: the folder under the home takes over, created with
// the home and cache folders missing, all private.
TEST(PrivateRuntimeFolderTest, FallbackOfAnotherUserLeadsToTheHomeFolder) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the folder away";
    }
    CTempDir root;
    const fs::path temp = MakeFolder(root.Path() / "tmp", 0777);
    const fs::path fallback = MakeFolder(temp / FallbackName(), 0700);
    // The mode stays 0700, so the foreign owner is all that is wrong with the folder.
    ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
    const fs::path home = root.Path() / "home";
    CScopedVariable xdg("XDG_RUNTIME_DIR", std::nullopt);
    CScopedVariable tmpdir("TMPDIR", temp.string());
    CScopedVariable homeVariable("HOME", home.string());
    EXPECT_EQ(PrivateRuntimeFolder(), (home / ".cache" / "korvath").string());
    // The home and the cache folder did not exist before either, so each level must have been
    // created private, not just the last.
    for (const fs::path& made : {home, home / ".cache", home / ".cache" / "korvath"}) {
        struct stat status {};
        ASSERT_EQ(lstat(made.c_str(), &status), 0) << made;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << made;
        EXPECT_EQ(status.st_uid, geteuid()) << made;
    }
}

TEST(InstanceLockTest, OneHolderAtATimeAndTheFileKeepsItsContent) {
    CTempDir folder;
    const fs::path lockPath = folder.Path() / kInstanceLockName;
    // A file left behind by an earlier copy, with content that must survive.
    WriteBytes(lockPath, "left");

    const int first = OpenInstanceLock(folder.String());
    ASSERT_GE(first, 0);
    // Another open file description of the same file is a second process's view.
    EXPECT_EQ(OpenInstanceLock(folder.String()), -1);
    EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0) << "children must not inherit the lock";
    struct stat status {};
    ASSERT_EQ(stat(lockPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, geteuid());

    // This closes the only descriptor that holds the lock, which releases it.
    close(first);
    EXPECT_EQ(ReadBytes(lockPath), "left");
    const int second = OpenInstanceLock(folder.String());
    EXPECT_GE(second, 0) << "a released lock is free again";
    close(second);
    // The file must outlast the lock. If a holder removed it, one process could still hold the
    // lock on the removed file while another locked a new file of the same name.
    EXPECT_TRUE(fs::exists(lockPath));
}

TEST(InstanceLockTest, NewLockFileIsPrivate) {
    CTempDir folder;
    const int fd = OpenInstanceLock(folder.String());
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(stat((folder.Path() / kInstanceLockName).c_str(), &status), 0);
    // The mask 077 covers group and others only; the owner's bits are left open.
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
             // An open that followed the link and was allowed to create files would make the
             // target outside the folder; the check for created-through-link below would find it.
             fs::create_symlink(outside / "created-through-link", lockPath);
         }},
        {"hard link to a file",
         [](const fs::path& lockPath, const fs::path& outside) {
             // A hard link looks like any regular file and is no symbolic link, so only something
             // like its link count gives it away.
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
        WriteBytes(outside.Path() / "canary", "canary\n");
        // A fixed mode of 0644 makes it visible if the attempt tightens the permissions of the
        // file behind a link.
        chmod((outside.Path() / "canary").c_str(), 0644);
        c.plant(folder.Path() / kInstanceLockName, outside.Path());

        EXPECT_EQ(OpenInstanceLock(folder.String()), -1);
        EXPECT_EQ(ReadBytes(outside.Path() / "canary"), "canary\n");
        struct stat status {};
        ASSERT_EQ(stat((outside.Path() / "canary").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_FALSE(fs::exists(outside.Path() / "created-through-link"));
        // The canary itself is not locked by the attempt.
        const int canary = open((outside.Path() / "canary").c_str(), O_RDONLY);
        // A lock still held through another open of the canary would make this fail at once
        // instead of waiting, because of LOCK_NB.
        EXPECT_EQ(flock(canary, LOCK_EX | LOCK_NB), 0);
        close(canary);
    }
}

TEST(InstanceLockTest, RefusesFoldersThatAreNotPrivate) {
    CTempDir root;
    const fs::path open = MakeFolder(root.Path() / "open", 0755);
    EXPECT_EQ(OpenInstanceLock(open.string()), -1);
    // The refusal must come before the lock file is created, so the folder stays empty.
    EXPECT_FALSE(fs::exists(open / kInstanceLockName));

    // The real folder would be accepted under its own path; only the way through the link is
    // refused.
    const fs::path real = MakeFolder(root.Path() / "real", 0700);
    fs::create_directory_symlink(real, root.Path() / "link");
    EXPECT_EQ(OpenInstanceLock((root.Path() / "link").string()), -1);
    EXPECT_FALSE(fs::exists(real / kInstanceLockName));

    EXPECT_EQ(OpenInstanceLock((root.Path() / "missing").string()), -1);
}
