#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A private certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, made with the openssl tool in folder; plus a second
// authority that signed nothing here, and a folder holding the first one in
// the hashed layout that SSL_CERT_DIR names.
class CTestCertificates {
public:
    explicit CTestCertificates(const std::filesystem::path& folder);

    bool Made() const { return made; }
    std::string CaFile() const { return (folder / "ca.pem").string(); }
    std::string OtherCaFile() const { return (folder / "other-ca.pem").string(); }
    std::string CaFolder() const { return (folder / "ca-dir").string(); }
    std::string ServerCertificate() const { return (folder / "server.pem").string(); }
    std::string ServerKey() const { return (folder / "server.key").string(); }

private:
    std::filesystem::path folder;
    bool made = false;
};

// Clears the variables that name trusted certificates (CURL_CA_BUNDLE,
// SSL_CERT_FILE, SSL_CERT_DIR) for its lifetime, so that a test sets exactly
// the ones it means; their values come back when it goes.
class CTrustVariablesScope {
public:
    CTrustVariablesScope();
    ~CTrustVariablesScope();
    CTrustVariablesScope(const CTrustVariablesScope&) = delete;
    CTrustVariablesScope& operator=(const CTrustVariablesScope&) = delete;

    static const std::vector<const char*>& Names();
    // Clears all of them again.
    void Clear();

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};
