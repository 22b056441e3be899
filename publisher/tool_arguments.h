#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A command's arguments: positional ones ("-" among them: standard input or
// output), options with a value ("--key FILE" or "--key=FILE"), options
// without one, and --help / -h and -q / --quiet, which every command takes.
class CToolArguments {
public:
    // options: the names that take a value, each with its aliases ("-o",
    // "--output" as {"--output", "-o"}); the first name is the one Value takes.
    // flags: the names that take none. False with the reason in error.
    bool Parse(const std::vector<std::string>& args,
               const std::vector<std::vector<std::string>>& options, std::string& error,
               const std::vector<std::string>& flags = {});

    // The last value given for an option, or every one in order.
    std::optional<std::string> Value(const std::string& name) const;
    std::vector<std::string> Values(const std::string& name) const;
    bool Flag(const std::string& name) const;

    std::vector<std::string> positional;
    bool help = false;
    bool quiet = false;

private:
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> flagsSet;
};

// A size in bytes: digits, optionally followed by K, KiB, M, MiB, G or GiB
// (all powers of 1024; case ignored). Nothing for anything else or 2^32 and over.
std::optional<uint32_t> ParseByteSize(std::string_view text);

// A count of threads, 0 to 1024.
std::optional<unsigned> ParseThreads(std::string_view text);
