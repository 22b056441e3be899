// The publisher's package, korvath-manifest, made by cpack from this build:
// what it depends on, what lintian says of it, that it installs alone and
// runs from there; and that two package builds of one commit give the same
// bytes.

#include "file_bytes.h"
#include "package_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kName = "korvath-manifest";

class ManifestPackageTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = new CTempDir;
        // This package alone, even where the build makes the downloader too.
        std::map<std::string, fs::path> debs = MakePackages(
            KORVATH_BUILD_DIR, scratch->Path() / "out", "-D CPACK_COMPONENTS_ALL=manifest", error);
        deb = debs.count(kName) ? debs[kName] : fs::path();
        if (error.empty() && (debs.size() != 1 || deb.empty())) {
            error = "cpack made other packages than " + kName;
        }
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(error.empty()) << error; }

    static CTempDir* scratch;
    static std::string error;
    static fs::path deb;
};

CTempDir* ManifestPackageTest::scratch = nullptr;
std::string ManifestPackageTest::error;
fs::path ManifestPackageTest::deb;

TEST_F(ManifestPackageTest, DependsOnTheLibrariesOfTheToolAndNothingOfTheWindows) {
    const std::string arch = MachineArchitecture();
    EXPECT_EQ(deb.filename().string(), kName + "_" KORVATH_VERSION "_" + arch + ".deb");
    EXPECT_EQ(DebField(deb, "Package"), kName);
    EXPECT_EQ(DebField(deb, "Section"), "net");
    EXPECT_EQ(DebField(deb, "Source"), KORVATH_PACKAGE_NAME);

    const std::set<std::string> depends = DependedOn(DebField(deb, "Depends"));
    for (const std::string& package : depends) {
        EXPECT_EQ(package.find("qt"), std::string::npos) << package;
        EXPECT_EQ(package.find("webengine"), std::string::npos) << package;
        EXPECT_EQ(package.find("libx"), std::string::npos) << package;
    }
    // The program as built here links what the package names.
    const std::vector<std::string> uncovered = UncoveredLibraries(KORVATH_MANIFEST_TOOL, depends);
    EXPECT_TRUE(uncovered.empty()) << ::testing::PrintToString(uncovered);
}

TEST_F(ManifestPackageTest, LintianFindsNoErrorAndNoWarning) {
    // A machine set up for this build alone (setup-debian.sh --no-gui) has no
    // lintian; the full set-up, which CI runs, has.
    if (RunCommand("command -v lintian").first != 0) {
        GTEST_SKIP() << "lintian is not installed";
    }
    std::string all;
    const std::vector<std::string> complaints = LintianComplaints({deb}, all);
    EXPECT_TRUE(complaints.empty()) << all;
}

TEST_F(ManifestPackageTest, InstallsAloneAndRunsWithItsManualAndCompletion) {
    const CScratchRoot root(scratch->Path() / "root");
    std::string log;
    ASSERT_EQ(root.Install({deb}, log), 0) << log;
    EXPECT_EQ(root.Status(kName), "install ok installed");
    EXPECT_EQ(root.Programs(), std::vector<fs::path>{root.Usr("bin/" + kName)});

    const auto [code, version] =
        RunCommand(ShellQuote(root.Usr("bin/" + kName).string()) + " --version");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(version, kName + " " KORVATH_VERSION "\n");

    // man reads the page without a complaint, and bash loads the completion.
    const fs::path page = root.Usr("share/man/man1/" + kName + ".1.gz");
    const ManualPage manual = ReadManualPage(page);
    EXPECT_EQ(manual.code, 0);
    EXPECT_EQ(manual.complaints, "");
    EXPECT_NE(manual.text.find("--exclude-from"), std::string::npos) << manual.text;
    const fs::path completion = root.Usr("share/bash-completion/completions/" + kName);
    const auto [bashCode, bashOutput] =
        RunCommand("bash -c " +
                   ShellQuote("source " + ShellQuote(completion.string()) +
                              " && complete -p korvath-manifest") +
                   " 2>&1");
    EXPECT_EQ(bashCode, 0) << bashOutput;
    EXPECT_NE(bashOutput.find("-F _korvath_manifest"), std::string::npos) << bashOutput;
    for (const char* file : {"copyright", "changelog.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(root.Usr("share/doc/" + kName + "/" + file))) << file;
    }
}

// The package script twice, in two folders, on this source tree: one commit,
// one package, byte for byte. The tool's package alone, which needs no windows
// and builds in a minute; the downloader's package is made the same way.
TEST(ReproduciblePackage, TwoBuildsOfOneCommitGiveTheSameBytes) {
    const CTempDir scratch;
    std::vector<fs::path> debs;
    for (const char* build : {"first", "again"}) {
        const fs::path folder = scratch.Path() / build;
        const auto [code, log] = RunCommand(
            "KORVATH_PACKAGE_DIR=" + ShellQuote(folder.string()) + " KORVATH_PACKAGE_JOBS=2 " +
            ShellQuote(KORVATH_SOURCE_DIR "/scripts/package.sh") + " -DKORVATH_GUI=OFF 2>&1");
        ASSERT_EQ(code, 0) << log;
        debs.push_back(folder / (kName + "_" KORVATH_VERSION "_" + MachineArchitecture() + ".deb"));
        ASSERT_TRUE(fs::is_regular_file(debs.back())) << log;
    }
    const std::string first = ReadBytes(debs[0]);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == ReadBytes(debs[1])) << "the two packages differ";

    // The package does carry the commit's time: packed again at another time
    // it differs, so the sameness above is the time stamps' doing.
    std::string error;
    const std::map<std::string, fs::path> later = MakePackages(
        debs[1].parent_path(), scratch.Path() / "later", "-D CPACK_COMPONENTS_ALL=manifest", error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_TRUE(later.count(kName));
    std::string packedLater = ReadBytes(later.at(kName));
    EXPECT_FALSE(packedLater == first) << "packed without SOURCE_DATE_EPOCH, yet the same";
}

} // namespace
