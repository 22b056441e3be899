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

