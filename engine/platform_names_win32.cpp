/*
 * Leaves the decision to FitsWindows and returns its answer unchanged.
 */
#include "platform_names.h"

#include "windows_names.h"

bool SystemHoldsName(std::u16string_view name) {
    return FitsWindows(name);
}
