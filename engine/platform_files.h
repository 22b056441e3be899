#pragma once

#include <cstdint>
#include <string>

// Local path of a manifest name: folder + name with every backslash turned
// into '/', as UTF-8.
std::string LocalPath(const std::u16string& folder, const std::u16string& name);
