#pragma once

#include <string>
#include <vector>

// The program's arguments after its name, as UTF-8 on every platform (on
// Windows they are read wide from the command line).
std::vector<std::string> ProgramArguments(int argc, char** argv);
