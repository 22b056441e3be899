#pragma once

#include "child_process.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Shell words, text and package fields for the package tests.
std::string ShellQuote(const std::string& text);
std::string TrimText(const std::string& text);
std::vector<std::string> SplitText(const std::string& text, char separator);

// Every package a Depends field names, alternatives included, without
// versions or architecture qualifiers.
std::set<std::string> DependedOn(const std::string& depends);
std::string DebField(const std::filesystem::path& deb, const std::string& name);
std::string MachineArchitecture();

// The .deb files cpack makes from a build folder into out, by package name;
// empty with the log in error when it fails. extra: more cpack arguments.
std::map<std::string, std::filesystem::path> MakePackages(const std::filesystem::path& build,
                                                          const std::filesystem::path& out,
                                                          const std::string& extra,
                                                          std::string& error);

// A root folder whose package database is a copy of this machine's: dpkg
// checks a package's dependencies against the installed packages and its files
// against theirs, and writes nothing but the root and the copy.
class CScratchRoot {
public:
    explicit CScratchRoot(const std::filesystem::path& root);
    // dpkg --install of every file at once; the exit code, with dpkg's output.
    int Install(const std::vector<std::filesystem::path>& debs, std::string& log) const;
    std::string Status(const std::string& package) const;
    std::filesystem::path Usr(const std::string& relative) const { return root / "usr" / relative; }
    // The files of usr/bin, sorted.
    std::vector<std::filesystem::path> Programs() const;

private:
    std::filesystem::path root;
    std::filesystem::path admin;
};

// lintian's errors and warnings for the packages (with --pedantic, so that
// pedantic tags show too; they and the informational ones are in all).
std::vector<std::string> LintianComplaints(const std::vector<std::filesystem::path>& debs,
                                           std::string& all);

// One line for each library that program links whose package depends does
// not name, or that belongs to no package; empty when all are covered.
std::vector<std::string> UncoveredLibraries(const std::filesystem::path& program,
                                            const std::set<std::string>& depends);

// A manual page as man shows it at 80 columns, and what man and groff
// complain of while they read it (empty for a clean page).
struct ManualPage {
    int code = -1;
    std::string text;
    std::string complaints;
};
ManualPage ReadManualPage(const std::filesystem::path& page);
