/*
 * Decides which entries are left out by matching shell-style patterns byte by byte. Add turns a
 * pattern's leading and trailing slashes into flags and checks its brackets, AddLines feeds it
 * line by line, and Excludes tries the stored rules in turn until one matches. The bracket parser
 * serves both checking and matching, so the two agree on where a set ends.
 */
#include "exclude_rules.h"

#include <optional>

namespace {

// Where the set that opens at pattern[at] == '[' closes, and whether c is in
// it; nothing when it never closes.
std::optional<size_t> MatchSet(std::string_view pattern, size_t at, char c, bool& inSet) {
    // For "[!a-c]" and 'd', the '!' sets negated, the range a to c does not contain 'd', and the
    // ']' at index 5 ends the set with inSet true. inSet is written only when the set closes.
    size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) {
        ++i;
    }
    bool found = false;
    // A ']' right after the opening (or the '!') belongs to the set.
    for (bool first = true; i < pattern.size(); first = false) {
        if (pattern[i] == ']' && !first) {
            // '/' is refused even by a negated set such as "[!a]", which keeps the rule that no
            // wildcard crosses a folder boundary.
            inSet = found != negated && c != '/';
            return i;
        }
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) {
            low = pattern[++i];
        }
        char high = low;
        // A '-' just before the closing ']' is an ordinary member, so "[a-]" holds 'a' and '-'.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            i += 2;
            high = pattern[i];
            if (high == '\\' && i + 1 < pattern.size()) {
                high = pattern[++i];
            }
        }
        const auto u = static_cast<unsigned char>(c);
        found = found ||
                (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high));
        ++i;
    }
    return std::nullopt;
}

} // namespace

bool MatchesPattern(std::string_view pattern, std::string_view text) {
    // Iterative with one backtrack point: the last '*' seen, which is all a
    // pattern whose '*' cannot cross '/' needs once the segment is known.
    size_t p = 0;
    size_t t = 0;
    size_t starP = std::string_view::npos;
    size_t starT = 0;
    while (t < text.size()) {
        bool advanced = false;
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                starP = ++p;
                starT = t;
                continue;
            }
            if (c == '?') {
                advanced = text[t] != '/';
                if (advanced) {
                    ++p;
                }
            } else if (c == '[') {
                bool inSet = false;
                const std::optional<size_t> close = MatchSet(pattern, p, text[t], inSet);
                if (close) {
                    advanced = inSet;
                    if (advanced) {
                        p = *close + 1;
                    }
                } else {
                    // A '[' that never closes stands for itself here. Add refuses such patterns,
                    // so this serves direct callers of MatchesPattern.
                    advanced = text[t] == '[';
                    if (advanced) {
                        ++p;
                    }
                }
            } else {
                char literal = c;
                size_t width = 1;
                if (c == '\\' && p + 1 < pattern.size()) {
                    literal = pattern[p + 1];
                    width = 2;
                }
                advanced = text[t] == literal;
                if (advanced) {
                    p += width;
                }
            }
        }
        if (advanced) {
            ++t;
            continue;
        }
        // Let the last '*' take one more character, but never a '/'.
        if (starP == std::string_view::npos || text[starT] == '/') {
            return false;
        }
        p = starP;
        t = ++starT;
    }
    // The text is used up, so what remains of the pattern may only be stars, which match nothing:
    // "a*" matches "a".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool CExcludeRules::Add(std::string_view pattern, std::string& error) {
    Rule rule;
    // The slashes come off before the test for emptiness, so "/" alone is refused as well.
    if (!pattern.empty() && pattern.back() == '/') {
        rule.foldersOnly = true;
        pattern.remove_suffix(1);
    }
    if (!pattern.empty() && pattern.front() == '/') {
        rule.wholePath = true;
        pattern.remove_prefix(1);
    }
    if (pattern.empty()) {
        error = "an empty pattern would leave out everything";
        return false;
    }
    // The trailing '/' is already gone, so "build/" is still tried on names at any depth, while
    // "/build" matches only an entry directly below the client folder.
    rule.wholePath = rule.wholePath || pattern.find('/') != std::string_view::npos;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
        } else if (pattern[i] == '[') {
            bool unused = false;
            // Where a set closes does not depend on the character tested, so 'a' is just a
            // placeholder.
            const std::optional<size_t> close = MatchSet(pattern, i, 'a', unused);
            if (!close) {
                error = "the '[' at character " + std::to_string(i + 1) + " is never closed";
                return false;
            }
            i = *close;
        }
    }
    rule.pattern = pattern;
    rules.push_back(std::move(rule));
    return true;
}

bool CExcludeRules::AddLines(std::string_view text, std::string& error) {
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline end is npos, and npos + 1 would wrap to 0 and remove nothing, so
        // the loop would never finish; the whole rest is removed instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Skipped lines have already been counted, so an error gives the line's number in the
        // file. Spaces are not trimmed: " #x" is a pattern.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (!Add(line, error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

// Looks at this entry only, not at its parents: "old/" matches the folder "Data/old" but not the
// file "Data/old/a.log". The caller has to stay out of an excluded folder.
bool CExcludeRules::Excludes(std::string_view relative, bool isFolder) const {
    const size_t slash = relative.rfind('/');
    const std::string_view leaf =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (const Rule& rule : rules) {
        if (rule.foldersOnly && !isFolder) {
            continue;
        }
        if (MatchesPattern(rule.pattern, rule.wholePath ? relative : leaf)) {
            return true;
        }
    }
    return false;
}
