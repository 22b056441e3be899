#pragma once

#include <string>
#include <string_view>
#include <vector>

// One file of a test client: its manifest name and the bytes of each piece.
struct TestFile {
    std::string name; // UTF-8, as written in the manifest (for example "\\Data\\a.bin")
    std::vector<std::string> pieces;

    std::string Content() const; // the pieces joined
};

// Uppercase hexadecimal MD5 of bytes, as the manifest writes it.
std::string Md5Text(std::string_view bytes);

// A manifest whose digest covers rest: firstLine, lineEnd, the digest of rest,
// then rest, which should begin with the comma of line 2 (",<count>...").
std::string SignManifest(const std::string& firstLine, const std::string& rest,
                         const std::string& lineEnd = "\r\n");

// The file lines of files (each ended by lineEnd), with correct piece digests.
std::string ManifestFileLines(const std::vector<TestFile>& files,
                              const std::string& lineEnd = "\r\n");

// A complete, valid manifest for files served under baseUrl.
std::string BuildManifest(const std::string& baseUrl, const std::vector<TestFile>& files,
                          const std::string& lineEnd = "\r\n");

// The manifest text as ParseManifest takes it: the bytes and one zero byte.
std::vector<char> TerminatedText(std::string_view text);
