#pragma once

#include <string>
#include <string_view>
#include <vector>

// The components of a slashed name (or of a link's text): empty ones and "."
// are dropped, ".." is kept.
std::vector<std::string> NameComponents(std::string_view text);

// Whether parts hold a ".." component, which could lead out of the save folder.
bool HasParentComponent(const std::vector<std::string>& parts);
