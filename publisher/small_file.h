#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// Reads a whole file of at most maxBytes; false with the reason (also when
// it is longer).
bool ReadSmallFile(const std::filesystem::path& path, size_t maxBytes, std::string& bytes,
                   std::string& error);

// The same for a file named on the command line, where "-" is input.
bool ReadSmallInput(const std::string& name, std::FILE* input, size_t maxBytes, std::string& bytes,
                    std::string& error);

// How messages name such a file: "standard input" for "-".
std::string InputName(const std::string& name);

// Writes all of bytes to an open stream (standard output for "-o -") and
// flushes it; false with the reason.
bool WriteToStream(std::FILE* stream, std::string_view bytes, std::string& error);
