/*
 * Writes prefixed messages to the context's error stream; Fail and Note both go through Explain,
 * which flushes each line at once.
 */
#include "tool_context.h"

int Fail(const ToolContext& context, const std::string& message) {
    Explain(context, message);
    return kExitError;
}

void Explain(const ToolContext& context, const std::string& message) {
    std::fprintf(context.err, "korvath-manifest: %s\n", message.c_str());
    std::fflush(context.err);
}

void Note(const ToolContext& context, const std::string& message) {
    if (!context.quiet) {
        Explain(context, message);
    }
}
