// The installer gate, tried as an attacker would: real signatures made at test
// time with a throwaway CA and the real signing tool, the real verifier, and
// opener scripts that record what they were asked to open.
#include "file_bytes.h"
#include "fingerprint_text.h"
#include "installer_gate.h"
#include "installer_launch.h"
#include "installer_settings.h"
#include "publisher_pins.h"
#include "scoped_variable.h"
#include "signed_installers.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The body runs under /bin/sh, and the file needs its execute bits because the tests hand it over
// as a program to start, not as an argument to a shell.
void WriteScript(const fs::path& path, const std::string& body) {
    WriteBytes(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Copies four bytes in the machine's own order, which matches the little-endian PE fields on a
// little-endian machine. memcpy allows any alignment; the caller must keep at + 4 within the data.
uint32_t Read32(const std::string& data, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, data.data() + at, sizeof(value));
    return value;
}

// Overwrites four bytes in place, so the data keeps its length and later offsets stay valid.
void Write32(std::string& data, size_t at, uint32_t value) {
    std::memcpy(data.data() + at, &value, sizeof(value));
}

// True once the process is gone (or only its zombie is left).
bool ProcessEnded(const std::string& pid) {
    const std::string stat = ReadBytes("/proc/" + pid + "/stat");
    // The line reads "pid (name) state ...", and the name may itself hold spaces or brackets, so
    // the last bracket is the one that ends it. In "42 (sleep) Z" it is at index 9 and the state
    // at 11.
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// A server that accepts connections and never answers: the revocation list
// address of the "crl" signer.
class CSilentServer {
public:
    // Port 0 lets the kernel choose a free port, and getsockname reads back which one. Connections
    // complete in the listen queue although accept is not called, so a client connects and then
    // waits for an answer.
    CSilentServer() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("silent server");
        }
        port = ntohs(address.sin_port);
    }
    ~CSilentServer() { close(fd); }
    // The path is of no consequence to the server, which sends nothing. The signing set-up takes
    // this address when it is created.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/ca.crl"; }

private:
    int fd = -1;
    int port = 0;
};

// The rows' set-up reaches the fixture through a reference: all public.
class InstallerGate : public ::testing::Test {
public:
    // Makes the keys and the signed programs once for all tests of the suite. The folder and the
    // silent server come first, because the signing object is built from the folder's path and the
    // server's address.
    static void SetUpTestSuite() {
        keys = new CTempDir;
        silent = new CSilentServer;
        signing = new CSignedInstallers(keys->Path(), silent->Url());
        for (const char* digest : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
            ASSERT_TRUE(signing->Sign("publisher", digest, Signed(digest))) << digest;
        }
        for (const char* signer : {"other", "stranger", "expired", "crl"}) {
            ASSERT_TRUE(signing->Sign(signer, "sha256", Signed(signer))) << signer;
        }
        // The two digests differ on purpose: MD5 over the file, SHA-256 for the signature. A gate
        // that looked at the signature's digest alone would let this one through.
        ASSERT_TRUE(signing->SignMixed("publisher", "md5", "sha256", Signed("md5-file")));
        ASSERT_TRUE(signing->Sign("publisher", "sha256", Signed("sha256-64"), true));
    }
    static void TearDownTestSuite() {
        // Deleted in the reverse order of creation, so the folder outlives the object that signs
        // in it.
        delete signing;
        delete silent;
        delete keys;
    }

    // Gives each test a policy that trusts the throwaway CA and pins its publisher. Tests then
    // change the one setting they are about, except the table test, which builds its policy anew
    // for each row.
    void SetUp() override {
        policy = BuiltInInstallerPolicy();
        policy.trustBundle = signing->CaFile().string();
        policy.pins = ParsePublisherPins(Pin("publisher"));
        // The opener of the tests only notes what it was given.
        policy.opener = (save.Path() / "opener.sh").string();
        // Writes each argument on a line of its own and appends, so the log shows how often the
        // opener ran and with how many arguments. A test that starts it more than once must remove
        // the log in between.
        WriteScript(policy.opener, "printf '%s\\n' \"$@\" >> '" + OpenedLog().string() + "'\n");
    }

    static fs::path Signed(const std::string& name) { return keys->Path() / (name + ".exe"); }
    fs::path Installer() const { return save.Path() / "ZELK_Installer.exe"; }
    fs::path OpenedLog() const { return save.Path() / "opened.log"; }
    // Copies rather than links, so a test may damage the installer without touching the shared
    // signed program. copy_file throws when the target exists, so the path must be free.
    void Place(const std::string& name) const { fs::copy_file(Signed(name), Installer()); }
    std::string Pin(const std::string& signer) const { return signing->Fingerprint(signer); }

    // These three are shared by the whole suite, while the save folder and the policy below are
    // new for each test.
    static CTempDir* keys;
    static CSilentServer* silent;
    static CSignedInstallers* signing;
    CTempDir save;
    InstallerPolicy policy;
    std::optional<std::string> bundle; // the trusted bundle, when a row sets it
};

CTempDir* InstallerGate::keys = nullptr;
CSilentServer* InstallerGate::silent = nullptr;
CSignedInstallers* InstallerGate::signing = nullptr;

} // namespace

// Signer x digest x pin, and what else an attacker could put at the
// installer's path or on the way to the verifier. Only the rows that end
// Trusted may start, and those must.
TEST_F(InstallerGate, OnlyPinnedStrongSignaturesOfTheTrustedCaStart) {
    struct Row {
        const char* name;
        // Puts the installer in place; returns the pin setting.
        std::function<std::string(InstallerGate&)> prepare;
        GateVerdict verdict;
    };
    // Builds the set-up for a plain case: which signed program to place and whose fingerprint to
    // pin. A null signer gives an empty pin setting, which means no pin at all.
    const auto signedBy = [](const char* file, const char* pinned) {
        return [file, pinned](InstallerGate& t) {
            t.Place(file);
            return pinned ? t.Pin(pinned) : std::string();
        };
    };
    const auto tampered = [](InstallerGate& t) {
        std::string data = ReadBytes(Signed("sha256"));
        // Flips one bit and keeps the size, so headers and signature still read well and the file
        // digest is what no longer matches.
        data[0x201] = static_cast<char>(data[0x201] ^ 1); // a byte of the code
        WriteBytes(t.Installer(), data);
        return t.Pin("publisher");
    };
    // The certificate table grows over extra bytes; the file digest does not
    // cover them, so the signature itself still verifies. A payload fills the
    // alignment padding up to 7 bytes.
    const auto HiddenInBlock = [](bool payload) {
        return [payload](InstallerGate& t) {
            std::string data = ReadBytes(Signed("sha256"));
            // Walks the PE headers: 0x3C holds the offset of the PE header, 24 bytes of signature
            // and file header follow, the directories of a 32-bit program start 96 bytes into the
            // optional header, and the certificate table is the fifth entry of 8 bytes. With a PE
            // header at 128 the entry is at 280. A 64-bit program has its directories further on.
            const size_t directory = Read32(data, 0x3C) + 24 + 96 + 4 * 8;
            // For this directory the first field is an offset in the file, not a memory address,
            // so it can index the data directly.
            const uint32_t table = Read32(data, directory);
            const uint32_t tableSize = Read32(data, directory + 4);
            // The signature's DER header: 30 82 <length in two bytes>.
            const size_t der = table + 8;
            // 8 bytes of certificate header, 4 of DER header, then the DER contents. Length bytes
            // 05 A3 give 1443, so the signature ends at 1455 in the table. The casts keep bytes
            // from 0x80 up from being read as negative.
            const uint32_t signatureEnd =
                8 + 4 +
                (static_cast<uint8_t>(data[der + 2]) << 8 | static_cast<uint8_t>(data[der + 3]));
            const uint32_t padding = tableSize - signatureEnd;
            // Below 7, the unsigned subtraction in the next statement cannot wrap, and the payload
            // has at least one byte.
            EXPECT_LT(padding, 7u);
            // With 1 byte of padding the payload is 6 bytes, so 7 bytes follow the signature, no
            // more than alignment alone could explain. The other case adds 64 zeros, which look
            // like padding but are far too many.
            const std::string extra =
                payload ? std::string(7 - padding, 'P') : std::string(64, '\0');
            const auto grown = static_cast<uint32_t>(extra.size());
            // The directory and the certificate header each hold the table's size. Both grow by
            // the same amount, so they agree with each other and with the longer file, and the row
            // tests the hidden bytes, not a wrong length.
            Write32(data, directory + 4, tableSize + grown);
            Write32(data, table, Read32(data, table) + grown);
            WriteBytes(t.Installer(), data + extra);
            return t.Pin("publisher");
        };
    };
    const Row rows[] = {
        {"SHA-256, pinned", signedBy("sha256", "publisher"), GateVerdict::Trusted},
        {"SHA-384, pinned", signedBy("sha384", "publisher"), GateVerdict::Trusted},
        {"SHA-512, pinned", signedBy("sha512", "publisher"), GateVerdict::Trusted},
        {"64-bit program, SHA-256, pinned", signedBy("sha256-64", "publisher"),
         GateVerdict::Trusted},
        {"pin list of two, ours lower case with colons",
         [](InstallerGate& t) {
             t.Place("sha256");
             // The matching pin comes second and in the other notation, so the gate has to read
             // past the first entry and ignore case and colons.
             return t.Pin("other") + ", " + WithColons(t.Pin("publisher"));
         },
         GateVerdict::Trusted},
        {"revocation list on a silent server, pinned", signedBy("crl", "crl"),
         GateVerdict::Trusted},
        {"no pin set: any publisher under the CA", signedBy("other", nullptr),
         GateVerdict::Trusted},
        {"MD5", signedBy("md5", "publisher"), GateVerdict::WeakDigest},
        {"SHA-1", signedBy("sha1", "publisher"), GateVerdict::WeakDigest},
        {"MD5 file digest under a SHA-256 signature", signedBy("md5-file", "publisher"),
         GateVerdict::WeakDigest},
        {"other publisher under the same CA", signedBy("other", "publisher"),
         GateVerdict::PinMismatch},
        {"same name under an untrusted CA, pinned to itself", signedBy("stranger", "stranger"),
         GateVerdict::Untrusted},
        {"expired, no timestamp, pinned to itself", signedBy("expired", "expired"),
         GateVerdict::Untrusted},
        {"tampered code", tampered, GateVerdict::Untrusted},
        {"unsigned program",
         [](InstallerGate& t) {
             fs::copy_file(signing->PlainProgram(), t.Installer());
             return t.Pin("publisher");
         },
         GateVerdict::NotSigned},
        {"not a program",
         [](InstallerGate& t) {
             WriteBytes(t.Installer(), "#!/bin/sh\necho hello\n");
             return t.Pin("publisher");
         },
         GateVerdict::NotSigned},
        {"data appended after the signature",
         [](InstallerGate& t) {
             // No size field is changed here, so the eight bytes lie beyond the certificate table,
             // unlike the rows that grow it.
             WriteBytes(t.Installer(), ReadBytes(Signed("sha256")) + "PAYLOAD!");
             return t.Pin("publisher");
         },
         GateVerdict::MalformedSignature},
        {"data hidden inside the signature block", HiddenInBlock(true),
         GateVerdict::MalformedSignature},
        {"a run of zeros inside the signature block", HiddenInBlock(false),
         GateVerdict::MalformedSignature},
        {"symbolic link to a good installer",
         [](InstallerGate& t) {
             fs::create_symlink(Signed("sha256"), t.Installer());
             return t.Pin("publisher");
         },
         GateVerdict::Link},
        {"folder",
         [](InstallerGate& t) {
             fs::create_directory(t.Installer());
             return t.Pin("publisher");
         },
         GateVerdict::NotRegularFile},
        {"named pipe",
         [](InstallerGate& t) {
             // Opening a pipe for reading normally blocks until a writer comes, and none does
             // here, so the gate has to reach its verdict without waiting for one.
             mkfifo(t.Installer().c_str(), 0644);
             return t.Pin("publisher");
         },
         GateVerdict::NotRegularFile},
        {"missing", [](InstallerGate& t) { return t.Pin("publisher"); }, GateVerdict::Missing},
        {"pin setting that is no fingerprint",
         [](InstallerGate& t) {
             // One digit short. A setting that cannot be read must refuse the installer, not count
             // as no pin set.
             t.Place("sha256");
             return t.Pin("publisher").substr(1);
         },
         GateVerdict::BadSetting},
        {"trusted bundle given as a relative path",
         [](InstallerGate& t) {
             t.Place("sha256");
             // Set through the fixture's bundle and not in the policy, because the loop assigns
             // policy.trustBundle after this function has run.
             t.bundle = "ca.crt";
             fs::copy_file(signing->CaFile(), t.save.Path() / "ca.crt");
             return t.Pin("publisher");
         },
         GateVerdict::BadSetting},
        {"verifier missing",
         [](InstallerGate& t) {
             t.Place("sha256");
             t.policy.verifier = (t.save.Path() / "no-verifier").string();
             return t.Pin("publisher");
         },
         GateVerdict::VerifierUnavailable},
        {"installer replaced while it is checked",
         [](InstallerGate& t) {
             t.Place("sha256");
             fs::copy_file(Signed("other"), t.save.Path() / "swap.exe");
             t.policy.verifier = (t.save.Path() / "swapping-verifier").string();
             // Runs the real verifier first and keeps its exit status, then moves another signed
             // program over the installer and ends with that status. The verification itself
             // therefore succeeds, and the refusal has to come from noticing the swap.
             WriteScript(t.policy.verifier, "'" + BuiltInInstallerPolicy().verifier +
                                                "' \"$@\"\nstatus=$?\nmv '" +
                                                (t.save.Path() / "swap.exe").string() + "' '" +
                                                t.Installer().string() + "'\nexit $status\n");
             return t.Pin("publisher");
         },
         GateVerdict::Changed},
        {"installer written to while it is checked",
         [](InstallerGate& t) {
             t.Place("sha256");
             t.policy.verifier = (t.save.Path() / "writing-verifier").string();
             // As above, but the file stays the same one and grows by a byte, so comparing the
             // file's identity alone would not notice it.
             WriteScript(t.policy.verifier, "'" + BuiltInInstallerPolicy().verifier +
                                                "' \"$@\"\nstatus=$?\nprintf x >> '" +
                                                t.Installer().string() + "'\nexit $status\n");
             return t.Pin("publisher");
         },
         GateVerdict::Changed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // remove_all clears whatever the last row left, including a folder or nothing at all. A
        // symbolic link is removed itself, and the shared program it points to stays.
        fs::remove_all(Installer());
        fs::remove(OpenedLog());
        // Undoes a verifier set by an earlier row. The opener script from SetUp is still in the
        // save folder, so naming it again is enough.
        policy = BuiltInInstallerPolicy();
        policy.opener = (save.Path() / "opener.sh").string();
        bundle.reset();
        // The set-up must run before the trusted bundle is chosen below, since it may fill in
        // bundle. A verifier it puts into the policy survives, as only pins and bundle are
        // assigned afterwards.
        policy.pins = ParsePublisherPins(row.prepare(*this));
        policy.trustBundle = bundle.value_or(signing->CaFile().string());

        const InstallerStartReport report = LaunchInstaller(Installer().u16string(), policy);
        // Names make a failure readable, and std::string makes the comparison one of text instead
        // of pointers.
        EXPECT_EQ(GateVerdictName(report.verdict), std::string(GateVerdictName(row.verdict)));
        if (row.verdict == GateVerdict::Trusted) {
            EXPECT_EQ(report.start, InstallerStart::Started);
            // Exactly one line: the opener ran once and got the installer's path as its only
            // argument.
            EXPECT_EQ(ReadBytes(OpenedLog()), Installer().string() + "\n");
        } else {
            EXPECT_EQ(report.start, InstallerStart::Refused);
            EXPECT_FALSE(fs::exists(OpenedLog())) << "the opener ran";
        }
    }
}

// The verifier is the one found at build time, whatever PATH and the current
// folder (the save folder) hold.
TEST_F(InstallerGate, FakeVerifierOnPathOrInTheSaveFolderIsNotRun) {
    const fs::path fakes = save.Path() / "bin";
    fs::create_directory(fakes);
    const fs::path ran = save.Path() / "fake-ran";
    for (const fs::path& fake : {fakes / "osslsigncode", save.Path() / "osslsigncode"}) {
        // A fake ends with 0, as a verifier that approves would, and leaves a file behind as proof
        // that it ran.
        WriteScript(fake, "touch '" + ran.string() + "'\nexit 0\n");
    }
    std::string data = ReadBytes(Signed("sha256"));
    // The program must be a bad one: the real verifier refuses it while a fake would approve, so
    // the verdict also shows which of them answered.
    data[0x201] = static_cast<char>(data[0x201] ^ 1);
    WriteBytes(Installer(), data);

    // Puts the fakes and the current folder ahead of the usual entries, so a search by name would
    // find a fake first.
    const CScopedVariable path("PATH", fakes.string() + ":.:" + std::getenv("PATH"));
    const fs::path before = fs::current_path();
    fs::current_path(save.Path());
    const InstallerStartReport report = LaunchInstaller(u"ZELK_Installer.exe", policy);
    // Restored before the checks, so the tests that follow do not start inside this test's
    // temporary folder.
    fs::current_path(before);

    EXPECT_EQ(report.verdict, GateVerdict::Untrusted);
    EXPECT_EQ(report.start, InstallerStart::Refused);
    EXPECT_FALSE(fs::exists(ran)) << "a verifier from PATH or the save folder ran";
}

// A verifier that never answers is killed, with what it started, at the
// bound. It runs with an empty environment.
TEST_F(InstallerGate, HangingVerifierIsKilledAtTheBound) {
    Place("sha256");
    const fs::path pidFile = save.Path() / "child.pid";
    const fs::path environment = save.Path() / "environment";
    policy.verifier = (save.Path() / "hanging-verifier").string();
    // The script notes its environment, starts a sleep in the background, writes down that child's
    // process number and waits. Killing the shell alone would leave the sleep running for a
    // minute.
    WriteScript(policy.verifier, "env > '" + environment.string() + "'\nsleep 60 &\necho $! > '" +
                                     pidFile.string() + "'\nwait\n");
    policy.verifyLimit = 1s;
    const CScopedVariable mark("KORVATH_SEEN", "not for the verifier");

    const auto started = std::chrono::steady_clock::now();
    const InstallerStartReport report = LaunchInstaller(Installer().u16string(), policy);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(report.verdict, GateVerdict::VerifierTimedOut);
    EXPECT_EQ(report.start, InstallerStart::Refused);
    EXPECT_FALSE(fs::exists(OpenedLog()));
    // The lower bound shows that the verifier was given its full second. The upper one is well
    // under the 60 seconds of the sleep, so waiting for the script to end by itself would fail.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s) << "the bound did not hold";
    const std::string child = ReadBytes(pidFile);
    ASSERT_FALSE(child.empty());
    // The kill is sent; the child's end is awaited, not assumed.
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(child.substr(0, child.find('\n'))); }, 5s))
        << "the verifier's child lives on";
    // A shell may set variables such as PWD on its own, so the test looks for names that could
    // come from the parent instead of expecting an empty file.
    const std::string seen = ReadBytes(environment);
    EXPECT_EQ(seen.find("KORVATH_"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("HOME="), std::string::npos) << seen;
}

// The opener's exit code decides; an opener still busy after its bound is
// taken to be running the installer and left alone.
TEST_F(InstallerGate, OpenerExitCodeDecides) {
    struct Row {
        const char* name;
        const char* script; // empty: no opener at that path
        InstallerStart start;
    };
    // Covers a good and a bad exit code, an end by signal, which has no exit code, and no file to
    // run. The last script sleeps 5 seconds against a limit of 2, and lets go of its output first
    // so that it does not hold the test's open.
    const Row rows[] = {
        {"opens and ends", "exit 0\n", InstallerStart::Started},
        {"no program for the file type", "exit 3\n", InstallerStart::OpenerFailed},
        {"killed", "kill -9 $$\n", InstallerStart::OpenerFailed},
        {"missing", "", InstallerStart::OpenerFailed},
        {"still running the installer", "exec >/dev/null 2>&1\nsleep 5\n", InstallerStart::Started},
    };
    Place("sha256");
    policy.openLimit = 2s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        policy.opener = (save.Path() / "row-opener").string();
        // Without this the "missing" row would find the script of the row before it.
        fs::remove(policy.opener);
        if (*row.script) {
            WriteScript(policy.opener, row.script);
        }
        const InstallerStartReport report = LaunchInstaller(Installer().u16string(), policy);
        // The verdict is about the installer alone, so it stays Trusted when the opener fails. The
        // failure shows in start.
        EXPECT_EQ(report.verdict, GateVerdict::Trusted);
        EXPECT_EQ(report.start, row.start);
    }
}

// The opener runs with the user's environment, minus PATH entries that would
// find programs in the current folder, the save folder.
TEST_F(InstallerGate, OpenerGetsOnlyAbsolutePathEntries) {
    Place("sha256");
    const fs::path seen = save.Path() / "seen";
    policy.opener = (save.Path() / "env-opener").string();
    WriteScript(policy.opener,
                "printf '%s|%s' \"$PATH\" \"$KORVATH_SEEN\" > '" + seen.string() + "'\n");
    // An empty entry means the current folder, just as "." does, and "bin" is relative to it. Of
    // the seven entries only /usr/bin and /bin are absolute, and they must come out in the same
    // order.
    const CScopedVariable path("PATH", ":bin:/usr/bin:.::/bin:");
    const CScopedVariable mark("KORVATH_SEEN", "kept");
    EXPECT_EQ(LaunchInstaller(Installer().u16string(), policy).start, InstallerStart::Started);
    EXPECT_EQ(ReadBytes(seen), "/usr/bin:/bin|kept");
}

// The path comes in as UTF-16; the opener gets it absolute, in UTF-8, whether
// it was given absolute or relative to the current folder (the save folder).
TEST_F(InstallerGate, OpenerGetsTheAbsolutePathInUtf8) {
    const fs::path folder = save.Path() / u8"Korvath客户端";
    fs::create_directory(folder);
    fs::copy_file(Signed("sha256"), folder / "ZELK_Installer.exe");
    // The three Chinese characters are spelled out as nine UTF-8 bytes, so the expected text does
    // not depend on how the compiler or the path class converts them.
    const std::string expected =
        save.Path().string() + "/Korvath\xe5\xae\xa2\xe6\x88\xb7\xe7\xab\xaf/ZELK_Installer.exe";
    struct Row {
        const char* name;
        std::u16string path;
    };
    const Row rows[] = {
        {"absolute", save.Path().u16string() + u"/Korvath客户端/ZELK_Installer.exe"},
        {"relative", u"ZELK_Installer.exe"},
    };
    const fs::path before = fs::current_path();
    // The relative row resolves against this folder, and both rows must therefore lead to the same
    // absolute path.
    fs::current_path(folder);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The opener appends, so a line left from the row before would break the exact comparison
        // below.
        fs::remove(OpenedLog());
        const InstallerStartReport report = LaunchInstaller(row.path, policy);
        EXPECT_EQ(report.verdict, GateVerdict::Trusted);
        EXPECT_EQ(report.start, InstallerStart::Started);
        EXPECT_EQ(ReadBytes(OpenedLog()), expected + "\n");
    }
    fs::current_path(before);
}
