#pragma once

#include "tool_context.h"

#include <string>
#include <vector>

extern const char kKeygenHelp[];
extern const char kSignHelp[];

// korvath-manifest keygen [-o PRIVATE_KEY] [--public PUBLIC_KEY]
int RunKeygen(const std::vector<std::string>& args, ToolContext& context);

// korvath-manifest sign MANIFEST --key PRIVATE_KEY [-o SIGNATURE]
int RunSign(const std::vector<std::string>& args, ToolContext& context);
