// korvath-manifest keygen and sign, checked with the downloader's verifier.

#include "download_test_support.h"
#include "manifest_builder.h"
#include "manifest_signature.h"
#include "md5.h"
#include "temp_dir.h"
#include "test_keys.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

unsigned Mode(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadMd5(), 0);
        ::umask(022);
        WriteBytes(manifest,
                   BuildManifest("http://cdn.example.test/client", {{"\\Readme.txt", {"abc"}}}));
    }
    void TearDown() override { ReleaseMd5(); }

    ToolResult Keygen() { return RunTool({"keygen", "-o", privateKey.string()}); }

    CTempDir temp;
    fs::path manifest = temp.Path() / "Current.txt";
    fs::path privateKey = temp.Path() / "publisher.pem";
    fs::path publicKey = temp.Path() / "publisher.pub.pem";
};

TEST_F(KeysTest, KeygenMakesAPairAndNeverReplacesOne) {
    const ToolResult made = Keygen();
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(Mode(privateKey), 0600u) << "only its owner may read the private key";
    EXPECT_EQ(Mode(publicKey), 0644u);
    EXPECT_EQ(ReadBytes(privateKey).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(ReadBytes(publicKey).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_NE(made.err.find("publisher.pub.pem (for KORVATH_MANIFEST_KEY)"), std::string::npos);

    // Signing with the private key verifies with the public one, as the downloader checks.
    const std::string text = ReadBytes(manifest);
    const std::string signature = SignTestBytes(ReadBytes(privateKey), text);
    EXPECT_EQ(VerifyManifestSignature(publicKey.string(), text, Base64Text(signature)), 0);

    const std::string before = ReadBytes(privateKey);
    const ToolResult again = Keygen();
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("publisher.pem already exists; keys are never replaced"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(ReadBytes(privateKey), before);

    // Only the public half in the way: nothing is written either.
    fs::remove(privateKey);
    EXPECT_EQ(Keygen().code, 2);
    EXPECT_FALSE(fs::exists(privateKey));

    // Names of one's own.
    const fs::path other = temp.Path() / "keys" / "signing";
    fs::create_directories(other.parent_path());
    ASSERT_EQ(
        RunTool({"keygen", "-o", other.string(), "--public", (temp.Path() / "pub").string()}).code,
        0);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(temp.Path() / "pub"));
}

TEST_F(KeysTest, SignWritesADetachedSignatureTheDownloaderAccepts) {
    ASSERT_EQ(Keygen().code, 0);
    const ToolResult signedResult =
        RunTool({"sign", manifest.string(), "--key", privateKey.string()});
    ASSERT_EQ(signedResult.code, 0) << signedResult.err;
    const fs::path sig = manifest.string() + ".sig";
    const std::string file = ReadBytes(sig);
    EXPECT_EQ(file.size(), 89u);
    EXPECT_EQ(file.back(), '\n');
    EXPECT_EQ(Mode(sig), 0644u);
    const std::string text = ReadBytes(manifest);
    EXPECT_EQ(VerifyManifestSignature(publicKey.string(), text, file), 0);
    // Ed25519 is deterministic: the same bytes and key give the same signature.
    EXPECT_EQ(file, Base64Text(SignTestBytes(ReadBytes(privateKey), text)) + "\n");

    // A signature over other bytes, or checked with another key, fails.
    EXPECT_EQ(VerifyManifestSignature(publicKey.string(), text + "\r\n", file), -1);
    EXPECT_EQ(VerifyManifestSignature(MakeTestKeyPair().publicPem, text, file), -1);

    // -o names the signature file.
    const fs::path elsewhere = temp.Path() / "elsewhere.sig";
    ASSERT_EQ(
        RunTool({"sign", manifest.string(), "--key", privateKey.string(), "-o", elsewhere.string()})
            .code,
        0);
    EXPECT_EQ(ReadBytes(elsewhere), file);
}

TEST_F(KeysTest, SignRefusesWhatCannotMakeAGoodSignature) {
    ASSERT_EQ(Keygen().code, 0);
    const fs::path rejected = temp.Path() / "Rejected.txt";
    WriteBytes(rejected, "http://x\r\n" + std::string(32, '0') + ",0\r\n");
    const fs::path rsa = temp.Path() / "rsa.pem";
    WriteBytes(rsa, MakeTestKeyPair("RSA").privatePem);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {"a manifest the downloader rejects",
         {"sign", rejected.string(), "--key", privateKey.string()},
         "the downloader rejects it"},
        {"the public key",
         {"sign", manifest.string(), "--key", publicKey.string()},
         "not an unencrypted PEM private key"},
        {"an RSA key", {"sign", manifest.string(), "--key", rsa.string()}, "not an Ed25519 key"},
        {"no key file",
         {"sign", manifest.string(), "--key", (temp.Path() / "absent.pem").string()},
         "absent.pem: No such file or directory"},
        {"no --key", {"sign", manifest.string()}, "--key PRIVATE_KEY is required"},
        {"no manifest",
         {"sign", (temp.Path() / "absent.txt").string(), "--key", privateKey.string()},
         "absent.txt: No such file or directory"},
    };
    for (const auto& row : rows) {
        const ToolResult result = RunTool(row.args);
        EXPECT_EQ(result.code, 2) << row.what;
        EXPECT_NE(result.err.find(row.message), std::string::npos)
            << row.what << ": " << result.err;
    }
    EXPECT_FALSE(fs::exists(rejected.string() + ".sig"));
    EXPECT_FALSE(fs::exists(manifest.string() + ".sig"));
}

TEST(ToolHelp, EveryCommandDescribesItselfAndItsExitCodes) {
    for (const char* command : {"create", "verify", "show", "keygen", "sign"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{command, "--help"}, {"help", command}, {command, "-h"}}) {
            const ToolResult result = RunTool(args);
            EXPECT_EQ(result.code, 0) << command;
            EXPECT_EQ(result.out.rfind(std::string("Usage: korvath-manifest ") + command, 0), 0u)
                << result.out;
            EXPECT_NE(result.out.find("Exit codes: 0 "), std::string::npos) << command;
        }
    }
    const ToolResult overview = RunTool({"--help"});
    EXPECT_EQ(overview.code, 0);
    EXPECT_NE(overview.out.find("1 verify found damaged or missing pieces"), std::string::npos);
    EXPECT_EQ(RunTool({}).code, 2);
    const ToolResult unknown = RunTool({"publish"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("unknown command 'publish'"), std::string::npos);
}

} // namespace
