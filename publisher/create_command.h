#pragma once

#include "tool_context.h"

#include <string>
#include <vector>

extern const char kCreateHelp[];

// korvath-manifest create CLIENT_FOLDER --base-url URL [--piece-size SIZE] [-o FILE] [--threads N]
int RunCreate(const std::vector<std::string>& args, ToolContext& context);
