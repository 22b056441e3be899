/*
 * Replaces a variable's value even if already set, or removes it.
 */
#include "environment_variables.h"

#include <cstdlib>

void SetEnvironmentVariableText(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void RemoveEnvironmentVariable(const char* name) {
    ::unsetenv(name);
}
