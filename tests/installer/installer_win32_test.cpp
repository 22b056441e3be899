// The installer's gate and start on Windows: WinVerifyTrust on the held file,
// the file's sharing, and ShellExecuteExW starting a stand-in installer that
// notes it ran. The programs were signed before the run with the demo's
// publisher (sign_windows_fixtures.sh).
#include "file_bytes.h"
#include "fingerprint_text.h"
#include "installer_file.h"
#include "installer_gate.h"
#include "installer_launch.h"
#include "installer_opener.h"
#include "installer_settings.h"
#include "publisher_pins.h"
#include "signature_verifier.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// Wine does not check a chain's trust: the demo's CA, in no store, passes
// there; a real Windows refuses it as an untrusted root.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Makes folder the current one for a scope, as the main window does with the
// save folder before the installer starts.
class CCurrentFolder {
public:
    explicit CCurrentFolder(const fs::path& folder) : before(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CCurrentFolder() { fs::current_path(before); }
    CCurrentFolder(const CCurrentFolder&) = delete;
    CCurrentFolder& operator=(const CCurrentFolder&) = delete;

private:
    fs::path before;
};

fs::path FromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Never throws: a record still being written may name no folder yet.
bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

std::string Tampered(const fs::path& program) {
    std::string data = ReadBytes(program);
    // A byte of the code section, which the file digest covers.
    data[0x500] = static_cast<char>(data[0x500] ^ 1);
    return data;
}

class WindowsInstaller : public testing::Test {
public:
    static void SetUpTestSuite() {
        // Absolute before any test changes the current folder (and drive).
        fixtures = new fs::path(fs::absolute(KORVATH_INSTALLER_FIXTURES));
    }
    static void TearDownTestSuite() { delete fixtures; }

    static fs::path Fixture(const std::string& name) { return *fixtures / name; }
    static std::string PublisherPin() {
        std::string pin = ReadBytes(Fixture("publisher.pin"));
        return pin.substr(0, pin.find_first_of("\r\n"));
    }

    void SetUp() override {
        ASSERT_EQ(PublisherPin().size(), 64u) << "no fixtures in " << *fixtures;
        policy = BuiltInInstallerPolicy();
        policy.pins = ParsePublisherPins(PublisherPin());
    }

    fs::path Installer() const { return save.Path() / "ZELK_Installer.exe"; }
    fs::path Record(const fs::path& folder) const { return folder / "installer-ran.txt"; }
    void Place(const std::string& fixture) const { fs::copy_file(Fixture(fixture), Installer()); }
    // What the stand-in noted: the folder it ran in, UTF-16.
    static std::wstring RecordedFolder(const fs::path& record) {
        const std::string bytes = ReadBytes(record);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                            bytes.size() / sizeof(wchar_t));
    }

    static fs::path* fixtures;
    CTempDir save;
    InstallerPolicy policy;
};

fs::path* WindowsInstaller::fixtures = nullptr;

} // namespace

TEST_F(WindowsInstaller, VerifierChecksTheSignatureOfTheHeldFile) {
    const VerifierAnswer chain = UnderWine() ? VerifierAnswer::Trusted : VerifierAnswer::Refused;
    struct Row {
        const char* name;
        std::function<void(WindowsInstaller&)> place;
        VerifierAnswer answer;
    };
    const Row rows[] = {
        {"stand-in signed by the publisher",
         [](WindowsInstaller& t) { t.Place("stand-in-signed.exe"); }, chain},
        {"the demo's signed installer",
         [](WindowsInstaller& t) { t.Place("client/ZELK_Installer.exe"); }, chain},
        {"tampered code",
         [](WindowsInstaller& t) {
             WriteBytes(t.Installer(), Tampered(Fixture("stand-in-signed.exe")));
         },
         VerifierAnswer::Refused},
        {"unsigned", [](WindowsInstaller& t) { t.Place("stand-in-plain.exe"); },
         VerifierAnswer::Refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(Installer());
        row.place(*this);
        const CInstallerFile file(Installer().u16string());
        ASSERT_EQ(file.OpenStatus(), CInstallerFile::Status::Opened);
        EXPECT_EQ(VerifyPublisherSignature(file, policy), row.answer);
    }
}

// The whole start, from the save folder as the current one: only a pinned,
// intact signature starts the installer, and that one runs in the save folder.
TEST_F(WindowsInstaller, OnlyAPinnedIntactSignatureStarts) {
    const GateVerdict chain = UnderWine() ? GateVerdict::Trusted : GateVerdict::Untrusted;
    struct Row {
        const char* name;
        // Puts the installer in place; returns the pin setting.
        std::function<std::string(WindowsInstaller&)> prepare;
        GateVerdict verdict;
    };
    const auto signedWith = [](const std::string& pin) {
        return [pin](WindowsInstaller& t) {
            t.Place("stand-in-signed.exe");
            return pin;
        };
    };
    const std::string stranger(64, 'A');
    const Row rows[] = {
        {"pinned", signedWith(PublisherPin()), chain},
        {"pin list of two, ours with colons",
         signedWith(stranger + " " + WithColons(PublisherPin())), chain},
        {"no pin: any publisher the system trusts", signedWith(""), chain},
        {"pinned to another publisher", signedWith(stranger), GateVerdict::PinMismatch},
        {"pin setting that is no fingerprint", signedWith(PublisherPin().substr(1)),
         GateVerdict::BadSetting},
        {"tampered code",
         [](WindowsInstaller& t) {
             WriteBytes(t.Installer(), Tampered(Fixture("stand-in-signed.exe")));
             return PublisherPin();
         },
         GateVerdict::Untrusted},
        {"unsigned",
         [](WindowsInstaller& t) {
             t.Place("stand-in-plain.exe");
             return PublisherPin();
         },
         GateVerdict::NotSigned},
        {"not a program",
         [](WindowsInstaller& t) {
             WriteBytes(t.Installer(), "echo hello\r\n");
             return PublisherPin();
         },
         GateVerdict::NotSigned},
        {"folder",
         [](WindowsInstaller& t) {
             fs::create_directory(t.Installer());
             return PublisherPin();
         },
         GateVerdict::NotRegularFile},
        {"missing", [](WindowsInstaller&) { return PublisherPin(); }, GateVerdict::Missing},
    };
    const CCurrentFolder current(save.Path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(Installer());
        fs::remove(Record(save.Path()));
        policy.pins = ParsePublisherPins(row.prepare(*this));

        const InstallerStartReport report =
            LaunchInstaller(InstallerPath(save.Path().u16string()), policy);
        EXPECT_EQ(GateVerdictName(report.verdict), std::string(GateVerdictName(row.verdict)));
        if (row.verdict == GateVerdict::Trusted) {
            EXPECT_EQ(report.start, InstallerStart::Started);
            ASSERT_TRUE(WaitFor([&] { return fs::exists(Record(save.Path())); }))
                << "the installer did not run";
            // Written before the process ends; wait for its end to read it whole.
            EXPECT_TRUE(WaitFor(
                [&] { return SameFolder(RecordedFolder(Record(save.Path())), save.Path()); }));
        } else {
            EXPECT_EQ(report.start, InstallerStart::Refused);
            EXPECT_FALSE(fs::exists(Record(save.Path()))) << "the installer ran";
        }
    }
}

// While the gate holds the installer, nobody can write to it, rename it or
// delete it; a program start, which reads and executes it, still can.
TEST_F(WindowsInstaller, HeldFileCannotBeSwapped) {
    Place("stand-in-signed.exe");
    const std::wstring path = Installer().wstring();
    const std::wstring aside = (save.Path() / "aside.exe").wstring();
    {
        const CCurrentFolder current(save.Path());
        const CInstallerFile file(u"ZELK_Installer.exe");
        ASSERT_EQ(file.OpenStatus(), CInstallerFile::Status::Opened);
        EXPECT_TRUE(fs::equivalent(FromUtf8(file.Utf8Path()), Installer()));
        EXPECT_TRUE(FromUtf8(file.Utf8Path()).is_absolute()) << file.Utf8Path();

        EXPECT_FALSE(::MoveFileExW(path.c_str(), aside.c_str(), 0)) << "renamed";
        EXPECT_FALSE(::DeleteFileW(path.c_str())) << "deleted";
        const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
        if (writer != INVALID_HANDLE_VALUE) {
            ::CloseHandle(writer);
        }
        // How a program's image is opened when it starts.
        const HANDLE image =
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(image, INVALID_HANDLE_VALUE) << "a start could not open the image";
        if (image != INVALID_HANDLE_VALUE) {
            ::CloseHandle(image);
        }
        EXPECT_TRUE(file.PathStillNamesIt());
    }
    EXPECT_TRUE(::MoveFileExW(path.c_str(), aside.c_str(), 0)) << "still held after the gate";
}

// The opener hands the file to the shell, which starts it in the current
// folder; a file that is no program does not start and shows no box.
TEST_F(WindowsInstaller, OpenerStartsTheProgramInTheCurrentFolder) {
    const fs::path folder = save.Path() / L"Korvath客户端";
    fs::create_directory(folder);
    fs::copy_file(Fixture("stand-in-plain.exe"), folder / "ZELK_Installer.exe");
    WriteBytes(folder / "NotAProgram.exe", "echo hello\r\n");
    const CCurrentFolder current(folder);

    const CInstallerFile installer(u"ZELK_Installer.exe");
    ASSERT_EQ(installer.OpenStatus(), CInstallerFile::Status::Opened);
    EXPECT_TRUE(OpenWithDesktop(installer, policy));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Record(folder)); })) << "the program did not run";
    EXPECT_TRUE(WaitFor([&] { return SameFolder(RecordedFolder(Record(folder)), folder); }));

    const CInstallerFile notAProgram(u"NotAProgram.exe");
    ASSERT_EQ(notAProgram.OpenStatus(), CInstallerFile::Status::Opened);
    EXPECT_FALSE(OpenWithDesktop(notAProgram, policy));
}
