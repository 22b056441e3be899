#pragma once

#include <optional>
#include <string>

// Sets (or, given none, removes) an environment variable while it lives; its
// previous value, or its absence, comes back when it goes.
class CScopedVariable {
public:
    CScopedVariable(const char* name, std::optional<std::string> value);
    ~CScopedVariable();
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};
