#include "environment_variables.h"

#include <cstdlib>

void SetEnvironmentVariableText(const char* name, const char* value) {
    ::_putenv_s(name, value);
}

void RemoveEnvironmentVariable(const char* name) {
    // An empty value removes the variable.
    ::_putenv_s(name, "");
}
