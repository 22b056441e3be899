#pragma once

#include <filesystem>
#include <string>

// Command lines, messages and manifests carry paths as UTF-8 on every
// platform; these convert between that text and the system's path.
std::filesystem::path PathFromText(const std::string& utf8);
std::string PathText(const std::filesystem::path& path);
