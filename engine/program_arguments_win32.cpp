/*
 * Splits the process's wide command line afresh and converts what follows the program name to
 * UTF-8, leaving the narrow argv unused.
 */
#include "program_arguments.h"

#include "text.h"

#include <windows.h>

#include <shellapi.h>

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // To the caller a failed split looks the same as no arguments.
    if (!wide) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        const std::wstring text(wide[i]);
        arguments.push_back(Utf16ToUtf8(std::u16string(text.begin(), text.end())));
    }
    ::LocalFree(wide);
    return arguments;
}
