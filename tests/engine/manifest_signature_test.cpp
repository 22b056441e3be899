// The manifest's detached signature: the check itself, and LoadList fetching
// and enforcing it when a publisher key is set.

#include "download_test_support.h"
#include "fake_clock.h"
#include "files_download.h"
#include "manifest_builder.h"
#include "manifest_signature.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "test_keys.h"
#include "text.h"
#include "wait_for.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

// SignManifest() makes the manifest's own text; the detached signature is made separately by
// SignatureFile() over these finished bytes.
const std::string kManifest = SignManifest("http://files.example.test/client",
                                           ",1\r\n\\Readme.txt,1,3," + Md5Text("abc") + "\r\n");

// Keys are slow enough to make once per test program.
const TestKeyPair& Publisher() {
    // Built on the first call and reused, so signatures and checks share one pair. Tests that need
    // a foreign key call MakeTestKeyPair() themselves.
    static const TestKeyPair pair = MakeTestKeyPair();
    return pair;
}

// Makes the body of a .sig file: the Base64 text of the signature over bytes, ended by one line
// feed. The publisher signs unless another pair is given. bytes must match the manifest checked
// later exactly, line ends included.
std::string SignatureFile(const std::string& bytes, const TestKeyPair& key = Publisher()) {
    return Base64Text(SignTestBytes(key.privatePem, bytes)) + "\n";
}

TEST(ManifestSignature, GoodSignatureVerifiesWithTheKeyAsTextOrAsAFile) {
    const std::string signature = SignatureFile(kManifest);
    EXPECT_EQ(VerifyManifestSignature(Publisher().publicPem, kManifest, signature), 0);

    // The key argument may be PEM text or a path. A path to an absent file gives -1, the same
    // result as a bad signature.
    CTempDir folder;
    const std::filesystem::path keyFile = folder.Path() / "publisher.pub.pem";
    WriteBytes(keyFile, Publisher().publicPem);
    EXPECT_EQ(VerifyManifestSignature(keyFile.string(), kManifest, signature), 0);
    EXPECT_EQ(
        VerifyManifestSignature((folder.Path() / "absent.pem").string(), kManifest, signature), -1);
}

TEST(ManifestSignature, EveryChangedByteIsRejectedTheFirstLineIncluded) {
    const std::string signature = SignatureFile(kManifest);
    for (size_t i = 0; i < kManifest.size(); ++i) {
        std::string changed = kManifest;
        // Flipping the lowest bit gives a different byte in every case and keeps the length: 'A'
        // (0x41) becomes '@' (0x40).
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_EQ(VerifyManifestSignature(Publisher().publicPem, changed, signature), -1)
            << "byte " << i;
    }
    // A changed length has to fail too, even if it is only a line end added or the last byte cut
    // off.
    EXPECT_EQ(VerifyManifestSignature(Publisher().publicPem, kManifest + "\r\n", signature), -1);
    EXPECT_EQ(VerifyManifestSignature(Publisher().publicPem,
                                      kManifest.substr(0, kManifest.size() - 1), signature),
              -1);
}

TEST(ManifestSignature, OnlyTheEd25519PublicKeyOfThePublisherVerifies) {
    const std::string signature = SignatureFile(kManifest);
    // The signature is the good one in every row, so the key alone decides. The private PEM is
    // refused although it belongs to the pair that signed.
    const struct {
        const char* what;
        std::string key;
    } rows[] = {
        {"another Ed25519 key", MakeTestKeyPair().publicPem},
        {"the private key in place of the public one", Publisher().privatePem},
        {"an RSA key", MakeTestKeyPair("RSA").publicPem},
        {"an EC key", MakeTestKeyPair("EC").publicPem},
        {"a PEM block that is no key",
         "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
        {"no key", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VerifyManifestSignature(row.key, kManifest, signature), -1) << row.what;
    }
    // A key of another type whose own signatures fit the file does not verify either.
    const TestKeyPair rsa = MakeTestKeyPair("RSA-512");
    const std::string rsaSignature = SignTestBytes(rsa.privatePem, kManifest);
    // A 512-bit RSA signature is 512 / 8 = 64 bytes, as long as an Ed25519 one. With equal sizes,
    // the rejection below can't be put down to the length.
    ASSERT_EQ(rsaSignature.size(), kSignatureBytes);
    EXPECT_EQ(VerifyManifestSignature(rsa.publicPem, kManifest, Base64Text(rsaSignature)), -1);
}

TEST(ManifestSignature, SignatureFileTexts) {
    const std::string raw = SignTestBytes(Publisher().privatePem, kManifest);
    const std::string text = Base64Text(raw);
    // 64 bytes are 21 groups of three and one byte over, so 22 groups of four characters: 88, the
    // last two being "=". The cuts and the cap rows below rest on this length.
    ASSERT_EQ(text.size(), 88u);
    std::string otherPadding = text; // the two padding bits set: decodes, but not canonical
    otherPadding[85] = text[85] == 'A' ? 'B' : static_cast<char>(text[85] ^ 1);
    // White space is accepted after the Base64 text, but not before or inside it. At the cap, 88 +
    // (cap - 88) characters pass; 88 + (cap - 87) is one more and fails, though the extra
    // character is just a line feed.
    const struct {
        const char* what;
        std::string file;
        int result;
    } rows[] = {
        {"as written: one line feed", text + "\n", 0},
        {"no line end", text, 0},
        {"CRLF and trailing blanks", text + " \t\r\n\r\n", 0},
        {"padded to the cap with white space",
         text + std::string(kSignatureFileMaxBytes - 88, '\n'), 0},
        {"one byte over the cap", text + std::string(kSignatureFileMaxBytes - 87, '\n'), -1},
        {"empty", "", -1},
        {"the raw 64 bytes", raw, -1},
        {"one character short", text.substr(1), -1},
        {"padding dropped", text.substr(0, 86) + "\n", -1},
        {"wrapped over two lines", text.substr(0, 64) + "\n" + text.substr(64) + "\n", -1},
        {"leading blank", " " + text, -1},
        {"text after it", text + "\nx", -1},
        {"non-canonical padding bits", otherPadding, -1},
        {"an error page", "<html><body>404 Not Found</body></html>", -1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VerifyManifestSignature(Publisher().publicPem, kManifest, row.file), row.result)
            << row.what;
    }
}

TEST(ManifestSignature, EncodeAndDecodeAreInverse) {
    ManifestSignature signature;
    for (size_t i = 0; i < signature.size(); ++i) {
        // The factor 37 is odd, so the 64 values all differ and a swapped pair would show. They
        // wrap at 256: i = 6 gives 233, i = 7 gives 270, stored as 14.
        signature[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    const std::string text = EncodeSignature(signature);
    EXPECT_EQ(text.size(), 89u);
    EXPECT_EQ(text.back(), '\n');
    const std::optional<ManifestSignature> decoded = DecodeSignature(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, signature);
}

// LoadList against a scripted server: the manifest at kPath and its .sig.
class SignedListTest : public ::testing::Test {
protected:
    static constexpr const char* kPath = "/v_std/Installer_Manifest/Current.txt";

    // The handlers read the members when a request comes, on the server's threads, so a test can
    // change the answers later through the setters, which take bodyLock. The job made here has no
    // key; tests that need one replace it.
    void SetUp() override {
        manifest = BuildManifest(server.Url("/files"), {{"\\Readme.txt", {"abc"}}});
        server.ServeFile("/files/Readme.txt", "abc");
        server.Server().Get(kPath, [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard<std::mutex> guard(bodyLock);
            response.set_content(manifest, "text/plain");
        });
        server.Server().Get(std::string(kPath) + ".sig",
                            [this](const httplib::Request&, httplib::Response& response) {
                                std::lock_guard<std::mutex> guard(bodyLock);
                                // A redirect, while set, wins over signature and signatureStatus.
                                if (!signatureRedirect.empty()) {
                                    response.set_redirect(signatureRedirect);
                                    return;
                                }
                                AnswerRaw(response, signatureStatus, signature);
                            });
        UseKey("");
    }

    // Stops the job while the server, clock and folder it works with still exist; the members are
    // destroyed after this.
    void TearDown() override { job->Shutdown(); }

    void SetSignature(std::string body, int status = 200) {
        std::lock_guard<std::mutex> guard(bodyLock);
        signature = std::move(body);
        signatureStatus = status;
    }

    void SetManifest(std::string body) {
        std::lock_guard<std::mutex> guard(bodyLock);
        manifest = std::move(body);
    }

    // Returns a copy and releases bodyLock, so SetSignature(SignatureFile(Manifest())) takes the
    // lock twice in turn and never nested.
    std::string Manifest() {
        std::lock_guard<std::mutex> guard(bodyLock);
        return manifest;
    }

    // A new job with key as the publisher's key (empty: unsigned manifests).
    void UseKey(const std::string& key) {
        // The first call, from SetUp(), finds no job. Later calls shut the old one down before it
        // is replaced.
        if (job) {
            job->Shutdown();
        }
        JobOptions options = TestJobOptions(clock, server.Url(kPath));
        options.manifestKey = key;
        job = std::make_unique<CFilesDownload>(std::move(options));
    }

    ProgressSnapshot Run() { return RunUntilEnd(*job, folder.Path()); }

    size_t SignatureRequests() {
        size_t count = 0;
        for (const RecordedRequest& request : server.Requests()) {
            count += request.path == std::string(kPath) + ".sig";
        }
        return count;
    }

    CTestHttpServer server;
    CTempDir folder;
    CFakeClock clock{1000};
    std::unique_ptr<CFilesDownload> job;
    std::mutex bodyLock;
    std::string manifest;
    std::string signature;
    int signatureStatus = 200;
    std::string signatureRedirect;
};

TEST_F(SignedListTest, WithoutAKeyNoSignatureIsAskedFor) {
    // This body could not pass a check, so Complete shows that it played no part.
    SetSignature("not a signature");
    EXPECT_EQ(Run().phase, JobPhase::Complete);
    EXPECT_EQ(SignatureRequests(), 0u);
    EXPECT_EQ(server.RequestCount(), 2u); // the manifest and its one piece
}

TEST_F(SignedListTest, GoodSignatureIsFetchedLikeTheManifestAndAccepted) {
    UseKey(Publisher().publicPem);
    SetSignature(SignatureFile(Manifest()));
    EXPECT_EQ(Run().phase, JobPhase::Complete);
    EXPECT_EQ(ReadBytes(folder.Path() / "Readme.txt"), "abc");

    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    const RecordedRequest& list = requests[0];
    const RecordedRequest& sig = requests[1];
    EXPECT_EQ(list.path, kPath);
    EXPECT_EQ(sig.path, std::string(kPath) + ".sig");
    for (const char* header : {"Range", "User-Agent", "Pragma", "Cache-Control"}) {
        EXPECT_EQ(sig.Header(header), list.Header(header)) << header;
        // Equality alone would also hold if both headers were empty.
        EXPECT_FALSE(sig.Header(header).empty()) << header;
    }
    EXPECT_EQ(sig.Header("Range"), "bytes=0-");
}

TEST_F(SignedListTest, AnythingButAGoodSignatureIsARejectedList) {
    const std::string original = Manifest();
    const std::string good = SignatureFile(original);
    // The base URL is outside the manifest's MD5, so only the signature sees this.
    std::string otherBase = Manifest();
    // The address must occur in the manifest: if find() returned npos, replace() would throw.
    otherBase.replace(otherBase.find("127.0.0.1"), 9, "127.0.0.2");
    // An empty manifest stands for the original, and status is that of the .sig answer. A 404 or
    // 403 counts as SignatureMissing. A 200 whose body does not verify, even an empty one, is
    // SignatureWrong, and so is a key file that is absent while the server has a good signature.
    const struct {
        const char* what;
        std::string key;
        std::string signature;
        int status;
        std::string manifest;
        FailureKind cause;
    } rows[] = {
        {"wrong key", MakeTestKeyPair().publicPem, good, 200, "", FailureKind::SignatureWrong},
        {"one byte of the base URL changed", Publisher().publicPem, good, 200, otherBase,
         FailureKind::SignatureWrong},
        {"no .sig on the server", Publisher().publicPem, "<html>404 Not Found</html>", 404, "",
         FailureKind::SignatureMissing},
        {".sig refused", Publisher().publicPem, "<html>403 Forbidden</html>", 403, "",
         FailureKind::SignatureMissing},
        {"empty .sig", Publisher().publicPem, "", 200, "", FailureKind::SignatureWrong},
        {"oversized .sig", Publisher().publicPem,
         good + std::string(2 * kSignatureFileMaxBytes, ' '), 200, "", FailureKind::SignatureWrong},
        {"key file missing", (folder.Path() / "absent.pem").string(), good, 200, "",
         FailureKind::SignatureWrong},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        server.ClearRequests();
        UseKey(row.key);
        SetSignature(row.signature, row.status);
        SetManifest(row.manifest.empty() ? original : row.manifest);
        EXPECT_EQ(Run().phase, JobPhase::ListFailed);
        // One request means no retry: a refused or wrong signature ends the run, unlike a failed
        // connection.
        EXPECT_EQ(SignatureRequests(), 1u);
        EXPECT_EQ(server.RequestCount(), 1u + SignatureRequests()) << "no piece is fetched";
        EXPECT_TRUE(job->files.empty());
        const JobFailure failure = job->GetFailure();
        EXPECT_EQ(failure.kind, row.cause);
        // The HTTP status is reported for a missing signature, 404 or 403 here. For a wrong one it
        // is 0, although the server answered 200.
        EXPECT_EQ(failure.httpStatus, row.cause == FailureKind::SignatureMissing ? row.status : 0);
        // The guard ends with the iteration, so the lock is free again before UseKey() shuts this
        // job down for the next row.
        std::lock_guard<std::mutex> guard(job->lock);
        EXPECT_EQ(job->resumePhase, JobPhase::LoadingList);
    }
}

TEST_F(SignedListTest, SignatureOfAManifestWithAQueryIsAskedForBeforeTheQuery) {
    // UseKey() always takes the plain kPath, so the job with a query is built here, with the same
    // shutdown before the replacement.
    JobOptions options = TestJobOptions(clock, server.Url(std::string(kPath) + "?v=2"));
    options.manifestKey = Publisher().publicPem;
    job->Shutdown();
    job = std::make_unique<CFilesDownload>(std::move(options));
    SetSignature(SignatureFile(Manifest()));
    EXPECT_EQ(Run().phase, JobPhase::Complete);
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, std::string(kPath) + "?v=2");
    EXPECT_EQ(requests[1].target, std::string(kPath) + ".sig?v=2");
}

TEST_F(SignedListTest, UnreachableSignatureRetriesInPhase1) {
    CRefusedPort refused;
    UseKey(Publisher().publicPem);
    // The server records the .sig request and then sends the client to a port that refuses it.
    // SignatureRequests() therefore counts the tries, though none of them gets a signature.
    signatureRedirect = refused.Url("/Current.txt.sig");
    job->Start(Utf8ToUtf16(folder.String()), nullptr);
    job->Resume();
    // Sleeps are counted from here as a difference, so that earlier ones don't matter. Three more
    // on the fake clock show that the job keeps trying.
    const uint32_t sleepsBefore = clock.longSleeps.load();
    ASSERT_TRUE(WaitFor([&] { return clock.longSleeps.load() >= sleepsBefore + 3; }));
    // No answer is not a verdict on the list: the phase stays LoadingList, where the 404 in the
    // table above led to ListFailed.
    EXPECT_EQ(job->GetProgress().phase, JobPhase::LoadingList);
    EXPECT_GE(SignatureRequests(), 3u);
    EXPECT_EQ(job->GetFailure().kind, FailureKind::NoConnection);
    EXPECT_EQ(job->GetFailure().curlCode, CURLE_COULDNT_CONNECT);
    job->Pause();

    // Once the signature can be had, the list is accepted.
    {
        // The braces release bodyLock before the next statement. Manifest() and SetSignature()
        // lock it themselves, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(bodyLock);
        signatureRedirect.clear();
    }
    SetSignature(SignatureFile(Manifest()));
    job->Resume();
    // Waiting for ListFailed as well ends the wait as soon as the list is rejected, and the
    // comparison then shows that phase.
    EXPECT_EQ(WaitForPhase(*job, {JobPhase::Complete, JobPhase::ListFailed}).phase,
              JobPhase::Complete);
    // The NoConnection of the earlier tries must not outlast the success.
    EXPECT_EQ(job->GetFailure().kind, FailureKind::None);
}

} // namespace
