#pragma once

#include <string_view>

// Why component (one file or folder name, no separator) cannot be a name on a
// Windows drive; nullptr when it can. Refused: the device names CON, PRN, AUX,
// NUL, COM1-COM9 and LPT1-LPT9 in any case and with any extension, a trailing
// dot or space, the characters < > : " | ? * and control characters.
const char* WindowsNameProblem(std::u16string_view component);

// Whether every component of a manifest name (separated by backslashes or
// slashes; empty and "." components are no names) can be a Windows name.
bool FitsWindows(std::u16string_view name);
