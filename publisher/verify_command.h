#pragma once

#include "tool_context.h"

#include <string>
#include <vector>

extern const char kVerifyHelp[];

// korvath-manifest verify CLIENT_FOLDER MANIFEST [--key PUBLIC_KEY]
int RunVerify(const std::vector<std::string>& args, ToolContext& context);
