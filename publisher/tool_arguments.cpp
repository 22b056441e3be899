/*
 * Sorts a command's arguments into positional ones, flags and options with values, and parses
 * sizes and thread counts. Parse goes through the arguments once, left to right, and stops at the
 * first error, so the results are complete only when it returns true. Value, Values and Flag then
 * look up what it stored. Parse adds to the members without clearing them, so each object serves
 * one command line.
 */
#include "tool_arguments.h"

#include <algorithm>
#include <cctype>

namespace {

// Takes the leading digits off text and leaves the rest, such as a unit, for the caller. The limit
// is tested after each digit, so value cannot overflow however long the number is; text is
// unchanged on failure.
std::optional<uint64_t> ParseDigits(std::string_view& text) {
    uint64_t value = 0;
    size_t used = 0;
    for (; used < text.size() && std::isdigit(static_cast<unsigned char>(text[used])); ++used) {
        value = value * 10 + static_cast<uint64_t>(text[used] - '0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    if (used == 0) {
        return std::nullopt;
    }
    text.remove_prefix(used);
    return value;
}

std::string Lower(std::string_view text) {
    std::string lower;
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (const char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace

bool CToolArguments::Parse(const std::vector<std::string>& args,
                           const std::vector<std::vector<std::string>>& options, std::string& error,
                           const std::vector<std::string>& flags) {
    // Maps any alias to the first name of its group, so "-o" and "--output" collect under one key
    // in values. The pointer refers into options and is null for an unknown name.
    auto canonical = [&options](const std::string& name) -> const std::string* {
        for (const auto& aliases : options) {
            for (const std::string& alias : aliases) {
                if (alias == name) {
                    return &aliases.front();
                }
            }
        }
        return nullptr;
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty string are positional, as is everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--quiet" || arg == "-q") {
            quiet = true;
            continue;
        }
        // Splits at the first "=" only: "--key=a=b" gives the name "--key" and the value "a=b".
        // Without one, substr takes the whole argument.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            if (equals != std::string::npos) {
                error = "option " + name + " takes no value";
                return false;
            }
            flagsSet.push_back(name);
            continue;
        }
        const std::string* option = canonical(name);
        if (!option) {
            error = "unknown option " + name;
            return false;
        }
        if (equals != std::string::npos) {
            values[*option].push_back(arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even if it starts with a dash, which is what
            // makes "-o -" work; ++i keeps the loop from reading it again.
            values[*option].push_back(args[++i]);
        } else {
            error = "option " + name + " needs a value";
            return false;
        }
    }
    return true;
}

std::optional<std::string> CToolArguments::Value(const std::string& name) const {
    const auto found = values.find(name);
    if (found == values.end()) {
        return std::nullopt;
    }
    // back() has an element to return, because Parse creates an entry only while adding a value to
    // it.
    return found->second.back();
}

std::vector<std::string> CToolArguments::Values(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>() : found->second;
}

bool CToolArguments::Flag(const std::string& name) const {
    return std::find(flagsSet.begin(), flagsSet.end(), name) != flagsSet.end();
}

std::optional<uint32_t> ParseByteSize(std::string_view text) {
    const std::optional<uint64_t> number = ParseDigits(text);
    if (!number) {
        return std::nullopt;
    }
    const std::string unit = Lower(text);
    uint64_t scale = 0;
    if (unit.empty()) {
        scale = 1;
    } else if (unit == "k" || unit == "kib") {
        scale = 1024;
    } else if (unit == "m" || unit == "mib") {
        scale = 1024 * 1024;
    } else if (unit == "g" || unit == "gib") {
        scale = 1024 * 1024 * 1024;
    } else {
        return std::nullopt;
    }
    // Cannot overflow: a number below 2^32 times at most 2^30 stays below 2^62. "3G" gives
    // 3221225472, while "4G" gives 4294967296 and is refused.
    const uint64_t bytes = *number * scale;
    if (bytes > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(bytes);
}

std::optional<unsigned> ParseThreads(std::string_view text) {
    const std::optional<uint64_t> number = ParseDigits(text);
    // Text left after the digits, as in "8x", makes the count invalid.
    if (!number || !text.empty() || *number > 1024) {
        return std::nullopt;
    }
    return static_cast<unsigned>(*number);
}
