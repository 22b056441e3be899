/*
 * Changes an environment variable for an object's lifetime, then restores the old value, or
 * removes the variable if it was unset before.
 */
#include "scoped_variable.h"

#include "environment_variables.h"

#include <cstdlib>

CScopedVariable::CScopedVariable(const char* name, std::optional<std::string> value) : name(name) {
    // Copied before the change, which may invalidate getenv's pointer.
    if (const char* old = std::getenv(name)) {
        previous = old;
    }
    if (value) {
        SetEnvironmentVariableText(name, value->c_str());
    } else {
        RemoveEnvironmentVariable(name);
    }
}

CScopedVariable::~CScopedVariable() {
    if (previous) {
        SetEnvironmentVariableText(name, previous->c_str());
    } else {
        RemoveEnvironmentVariable(name);
    }
}
