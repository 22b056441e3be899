/*
 * Declares the show command's entry point and its help text.
 */
#pragma once

#include "tool_context.h"

#include <string>
#include <vector>

extern const char kShowHelp[];

// korvath-manifest show MANIFEST
int RunShow(const std::vector<std::string>& args, ToolContext& context);
