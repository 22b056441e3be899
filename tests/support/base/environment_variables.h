#pragma once

// Sets or removes an environment variable of this process, as getenv reads it.
void SetEnvironmentVariableText(const char* name, const char* value);
void RemoveEnvironmentVariable(const char* name);
