#pragma once

#include <filesystem>
#include <map>
#include <string>

// Throwaway signing material made at test time in a folder: a trusted CA, a
// CA nobody trusts, and code-signing certificates under them, plus tiny
// Windows programs (32 and 64-bit) to sign with the real signing tool.
class CSignedInstallers {
public:
    // Signers: "publisher" (the pinned one), "other" (another publisher under
    // the same CA), "stranger" (under the untrusted CA), "expired" (under the
    // CA, no longer valid), "crl" (under the CA, its revocation list at crlUrl).
    CSignedInstallers(const std::filesystem::path& folder, const std::string& crlUrl);

    // Signs the tiny program (its 64-bit form if asked) with signer's
    // certificate and digest ("md5", "sha1", "sha256", ...) into out; false
    // when the tool fails.
    bool Sign(const std::string& signer, const std::string& digest,
              const std::filesystem::path& out, bool sixtyFour = false) const;
    // The same with a file digest of its own under a signer digest: the
    // file's digest is taken with fileDigest, the signature with signerDigest.
    bool SignMixed(const std::string& signer, const std::string& fileDigest,
                   const std::string& signerDigest, const std::filesystem::path& out) const;
    // The signer certificate's SHA-256 fingerprint, 64 uppercase hex digits.
    std::string Fingerprint(const std::string& signer) const { return fingerprints.at(signer); }

    std::filesystem::path CaFile() const { return folder / "ca.crt"; }
    std::filesystem::path PlainProgram(bool sixtyFour = false) const {
        return folder / (sixtyFour ? "plain64.exe" : "plain.exe");
    }

private:
    std::filesystem::path folder;
    std::map<std::string, std::string> fingerprints;
};
