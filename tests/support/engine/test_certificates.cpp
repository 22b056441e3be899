/*
 * Makes throwaway TLS files for tests by running one shell chain of openssl commands in a folder
 * of the caller's choice. The constructor does all the work, and a failing command shows in Made()
 * rather than as an exception.
 */
#include "test_certificates.h"


#include <cstdlib>

namespace fs = std::filesystem;

CTestCertificates::CTestCertificates(const fs::path& where) : folder(where) {
    fs::create_directories(folder / "ca-dir");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd '" + folder.string() + "' && openssl req -x509 " + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=Korvath-Test-CA 2>/dev/null"
        " && openssl req -x509 " +
        ec +
        " -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=Other-Test-CA 2>/dev/null"
        " && openssl req " +
        ec +
        " -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > server.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -days 2 -extfile server.ext -out server.pem 2>/dev/null"
        " && cp ca.pem ca-dir/ && openssl rehash ca-dir 2>/dev/null";
    // The commands are joined with &&, so a zero status means that the last one, the rehash, ran
    // and succeeded too.
    made = std::system(script.c_str()) == 0 && fs::exists(folder / "server.pem");
}
