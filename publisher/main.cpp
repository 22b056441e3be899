#include "manifest_tool.h"
#include "terminal.h"

int main(int argc, char** argv) {
    ToolContext context;
    context.errIsTerminal = IsTerminal(stderr);
    context.errColumns = TerminalColumns(stderr);
    return RunManifestTool(std::vector<std::string>(argv + 1, argv + argc), context);
}
