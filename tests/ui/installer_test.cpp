// The installer's publisher signature, verified for real: a small Windows
// program signed with a test publisher certificate under a test CA.
#include "installer_launch.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies the value's raw bytes, so the width written is that of T: callers name T, since a plain
// literal would go in as a four-byte int. The bytes land in the machine's own order, which must be
// little-endian for this image, and the caller keeps offset plus size inside the array.
template <typename T> void Put(QByteArray& data, int offset, T value) {
    std::memcpy(data.data() + offset, &value, sizeof(value));
}

// A minimal 32-bit program image: headers, one code section, 1 KiB.
QByteArray TinyProgram() {
    // 0x400 bytes in two halves: headers in the first 0x200, the code section's data in the
    // second. All fields not written below stay zero.
    QByteArray image(0x400, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // The field at 0x3C tells a loader where the "PE" mark starts; it must match the offset used
    // by the next copy.
    Put<uint32_t>(image, 0x3C, 0x40);
    std::memcpy(image.data() + 0x40, "PE\0\0", 4);
    const int coff = 0x44;
    Put<uint16_t>(image, coff, 0x14C);     // machine
    Put<uint16_t>(image, coff + 2, 1);     // sections
    Put<uint16_t>(image, coff + 16, 0xE0); // optional header size
    Put<uint16_t>(image, coff + 18, 0x0102);
    // Each header follows the one before: the mark at 0x40 takes 4 bytes, so coff is 0x44, and 20
    // bytes on gives 0x58 here.
    const int optional = coff + 20;
    Put<uint16_t>(image, optional, 0x10B);
    Put<uint32_t>(image, optional + 4, 0x200);     // code size
    Put<uint32_t>(image, optional + 16, 0x1000);   // entry point
    Put<uint32_t>(image, optional + 20, 0x1000);   // code base
    Put<uint32_t>(image, optional + 24, 0x1000);   // data base
    Put<uint32_t>(image, optional + 28, 0x400000); // image base
    Put<uint32_t>(image, optional + 32, 0x1000);   // section alignment
    Put<uint32_t>(image, optional + 36, 0x200);    // file alignment
    Put<uint16_t>(image, optional + 40, 4);
    Put<uint16_t>(image, optional + 48, 4);
    // One 0x1000 unit for the headers plus one for the section loaded at 0x1000. It must grow with
    // any section added.
    Put<uint32_t>(image, optional + 56, 0x2000); // image size
    Put<uint32_t>(image, optional + 60, 0x200);  // headers size
    Put<uint16_t>(image, optional + 68, 2);      // subsystem
    Put<uint32_t>(image, optional + 72, 0x100000);
    Put<uint32_t>(image, optional + 76, 0x1000);
    Put<uint32_t>(image, optional + 80, 0x100000);
    Put<uint32_t>(image, optional + 84, 0x1000);
    Put<uint32_t>(image, optional + 92, 16); // data directories
    // 0x58 + 0xE0 = 0x138, so the header size written at coff + 16 and this step have to change
    // together.
    const int section = optional + 0xE0;
    std::memcpy(image.data() + section, ".text", 5);
    Put<uint32_t>(image, section + 8, 0x1000);
    Put<uint32_t>(image, section + 12, 0x1000);
    Put<uint32_t>(image, section + 16, 0x200);
    Put<uint32_t>(image, section + 20, 0x200);
    Put<uint32_t>(image, section + 36, 0x60000020);
    image[0x200] = static_cast<char>(0xC3);
    return image;
}

// True only when the shell exits with 0. In a chain joined by && the first failing command
// therefore fails the whole call.
bool RunShell(const QString& command) {
    return std::system((command + QStringLiteral(" >/dev/null 2>&1")).toLocal8Bit().constData()) ==
           0;
}

class InstallerSignature : public ::testing::Test {
protected:
    // Runs once for the suite, because making RSA keys is slow. The three commands build on each
    // other's files: the CA key and certificate, then the publisher certificate they issue, then
    // the signed program.
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        const QString d = folder->path();
        QFile program(d + QStringLiteral("/plain.exe"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(TinyProgram());
        program.close();
        ASSERT_TRUE(RunShell(QStringLiteral("cd '%1' && openssl req -x509 -newkey rsa:2048 -nodes "
                                            "-keyout ca.key -out ca.crt -days 30 -subj /CN=TestCA "
                                            "-addext basicConstraints=critical,CA:TRUE "
                                            "-addext keyUsage=critical,keyCertSign")
                                 .arg(d)));
        // The extension file marks the certificate for code signing. The doubled backslashes reach
        // printf as \n, which turns them into line breaks.
        ASSERT_TRUE(
            RunShell(QStringLiteral("cd '%1' && openssl req -newkey rsa:2048 -nodes -keyout "
                                    "sign.key -out sign.csr -subj /CN=TestPublisher && printf "
                                    "'keyUsage=critical,digitalSignature\\nextendedKeyUsage="
                                    "codeSigning\\n' > ext.cnf && openssl x509 -req -in sign.csr "
                                    "-CA ca.crt -CAkey ca.key -CAcreateserial -out sign.crt "
                                    "-days 30 -extfile ext.cnf")
                         .arg(d)));
        // The unsigned plain.exe stays beside the signed result, so the tests have the same
        // program in both forms.
        ASSERT_TRUE(
            RunShell(QStringLiteral("cd '%1' && osslsigncode sign -certs sign.crt -key sign.key "
                                    "-in plain.exe -out ZELK_Installer.exe")
                         .arg(d)));
    }
    static void TearDownTestSuite() { delete folder; }

    static QString Path(const char* name) { return folder->path() + QLatin1Char('/') + name; }

    static QTemporaryDir* folder;
};

QTemporaryDir* InstallerSignature::folder = nullptr;

TEST_F(InstallerSignature, OnlyASignatureFromATrustedPublisherPasses) {
    // Names the test CA as the trusted bundle; without it the signed program could not pass.
    setenv("KORVATH_TRUST_CA", Path("ca.crt").toLocal8Bit().constData(), 1);
    EXPECT_TRUE(VerifyPublisherSignature(InstallerPath(folder->path())));
    EXPECT_FALSE(VerifyPublisherSignature(Path("plain.exe")));
    EXPECT_FALSE(VerifyPublisherSignature(Path("missing.exe")));
    EXPECT_FALSE(VerifyPublisherSignature(folder->path()));

    QFile signedCopy(Path("ZELK_Installer.exe"));
    ASSERT_TRUE(signedCopy.open(QIODevice::ReadOnly));
    QByteArray tampered = signedCopy.readAll();
    // Flips one bit in the second byte of the code section. The signature is carried along
    // unaltered, so the refusal comes from the contents no longer matching it.
    tampered[0x201] = static_cast<char>(tampered[0x201] ^ 1);
    QFile changed(Path("changed.exe"));
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly));
    changed.write(tampered);
    changed.close();
    EXPECT_FALSE(VerifyPublisherSignature(Path("changed.exe")));

    // The default bundle does not hold the test CA.
    setenv("KORVATH_TRUST_CA", "/etc/ssl/certs/ca-certificates.crt", 1);
    // The very file accepted at the top is now refused, and only the bundle has changed.
    EXPECT_FALSE(VerifyPublisherSignature(InstallerPath(folder->path())));
    unsetenv("KORVATH_TRUST_CA");
}

// Pasted into a single-quoted shell command, this name would end the quotes and run touch. The
// copy verifies only if the name arrives whole.
TEST_F(InstallerSignature, PathReachesTheVerifierAsOneArgument) {
    setenv("KORVATH_TRUST_CA", Path("ca.crt").toLocal8Bit().constData(), 1);
    const QString odd = Path("a'; touch pwned; '.exe");
    ASSERT_TRUE(QFile::copy(Path("ZELK_Installer.exe"), odd));
    EXPECT_TRUE(VerifyPublisherSignature(odd));
    EXPECT_FALSE(QFile::exists(Path("pwned")));
    unsetenv("KORVATH_TRUST_CA");
}

// Checks the answer of the starting function itself, so a caller that never asks the verifier
// still gets false for an unsigned or absent file.
TEST_F(InstallerSignature, UnverifiedInstallerIsNotStarted) {
    setenv("KORVATH_TRUST_CA", Path("ca.crt").toLocal8Bit().constData(), 1);
    EXPECT_FALSE(StartInstaller(Path("plain.exe")));
    EXPECT_FALSE(StartInstaller(Path("missing.exe")));
    unsetenv("KORVATH_TRUST_CA");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
