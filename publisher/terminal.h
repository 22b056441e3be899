#pragma once

#include <cstdio>

// Whether stream is shown on a terminal (progress bars are drawn only there).
bool IsTerminal(std::FILE* stream);

// The terminal's width in columns; 80 when it cannot be told.
unsigned TerminalColumns(std::FILE* stream);
