#include "tool_context.h"

int Fail(const ToolContext& context, const std::string& message) {
    Note(context, message);
    return kExitError;
}

void Note(const ToolContext& context, const std::string& message) {
    std::fprintf(context.err, "korvath-manifest: %s\n", message.c_str());
    std::fflush(context.err);
}
