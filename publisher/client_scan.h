#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class CExcludeRules;

// One file of a client folder as the manifest names it.
struct ClientFile {
    std::string name;     // UTF-8, backslash-separated, one leading backslash: "\Data\a.pak"
    std::string relative; // its path in the folder, '/'-separated, for messages
    std::filesystem::path path;
    uint64_t size = 0;
};

// What a scan found: the files in manifest order, and one line for each entry
// that cannot be published ("<path in the folder>: <why>").
// The entries the exclude rules left out, each as its path in the folder (a
// folder stands for everything below it).
struct ClientScan {
    std::vector<ClientFile> files;
    std::vector<std::string> problems;
    std::vector<std::string> excluded;
};

// Every regular file below root, ordered by path component by component
// (a folder's files stay together), byte order within a component. Symbolic
// links and other special files are refused rather than followed: the
// manifest then says exactly what the folder holds and nothing outside it.
// Empty folders are not carried. Entries that exclude leaves out are neither
// listed nor examined.
ClientScan ScanClient(const std::filesystem::path& root, const CExcludeRules* exclude = nullptr);

// Why a file or folder cannot be published under its name; empty when it can.
// leaf: its own name in its folder; name: its whole manifest name.
std::string NameProblem(const std::string& leaf, const std::string& name);

// A path inside the client folder as a terminal can show it: bytes that are
// not printable UTF-8 as \xHH.
std::string DisplayPath(const std::string& bytes);
