#pragma once

#include <filesystem>
#include <string>

// A whole file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
// Writes bytes as the whole file, making its folders first.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
