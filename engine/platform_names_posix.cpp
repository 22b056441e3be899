/*
 * Accepts a name without looking at it, so this check rejects no manifest.
 */
#include "platform_names.h"

bool SystemHoldsName(std::u16string_view /*name*/) {
    return true;
}
