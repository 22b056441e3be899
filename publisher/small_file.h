#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Reads a whole file of at most maxBytes; false with the reason (also when
// it is longer).
bool ReadSmallFile(const std::filesystem::path& path, size_t maxBytes, std::string& bytes,
                   std::string& error);
