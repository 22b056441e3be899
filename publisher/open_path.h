#pragma once

#include <cstdio>
#include <filesystem>

// std::fopen of a path of any characters (wide on Windows).
std::FILE* OpenPath(const std::filesystem::path& path, const char* mode);
