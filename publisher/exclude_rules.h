#pragma once

#include <string>
#include <string_view>
#include <vector>

// The entries of a client folder that create leaves out, as shell-style
// patterns: '*' any run of characters but '/', '?' one character but '/',
// "[abc]", "[a-z]" and "[!abc]" one of a set, and '\' before a character
// takes it literally.
//
// A pattern without '/' is tried on every entry's own name, at any depth
// (".git", "*~", "Thumbs.db"); one with a '/' inside is tried on the whole
// path below the client folder ("Data/*.log"; a leading '/' is the same as
// none). A trailing '/' makes a pattern match folders only. A folder left out
// takes everything below it along.
class CExcludeRules {
public:
    // False with the reason when the pattern is empty or its brackets are not
    // closed.
    bool Add(std::string_view pattern, std::string& error);
    // One pattern per line of text; empty lines and lines that begin with '#'
    // are skipped, and a line's trailing carriage return is dropped. False
    // with the line's number and the reason for the first bad one.
    bool AddLines(std::string_view text, std::string& error);

    // relative: the entry's path below the client folder, '/'-separated.
    bool Excludes(std::string_view relative, bool isFolder) const;

    bool Empty() const { return rules.empty(); }

private:
    struct Rule {
        std::string pattern;
        bool wholePath = false;
        bool foldersOnly = false;
    };
    std::vector<Rule> rules;
};

// Whether text matches a shell-style pattern in which no wildcard matches '/'.
bool MatchesPattern(std::string_view pattern, std::string_view text);
