#pragma once

#include <string_view>

// Whether the system can hold a manifest name's path: every name on Linux;
// on Windows only names that fit its rules (windows_names.h). A name it cannot
// hold rejects the manifest.
bool SystemHoldsName(std::u16string_view name);
