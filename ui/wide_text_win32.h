#pragma once

#include <string>

// UTF-16 text as the wide-character calls take it: wchar_t is 16 bits on
// Windows, so the units are the same.
inline const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string FromWide(const wchar_t* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}
