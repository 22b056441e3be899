/*
 * Starts the tool: notes whether standard error is a terminal and how wide, then passes the
 * arguments on.
 */
#include "manifest_tool.h"
#include "program_arguments.h"
#include "terminal.h"

int main(int argc, char** argv) {
    ToolContext context;
    context.errIsTerminal = IsTerminal(stderr);
    context.errColumns = TerminalColumns(stderr);
    return RunManifestTool(ProgramArguments(argc, argv), context);
}
