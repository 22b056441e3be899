#pragma once

#include "tool_context.h"

#include <string>
#include <vector>

extern const char kToolHelp[];
extern const char kToolVersion[]; // "korvath-manifest 1.0\n"

// The whole tool: args are the words after the program's name. Returns the
// exit code.
int RunManifestTool(const std::vector<std::string>& args, ToolContext& context);
