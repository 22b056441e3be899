#pragma once

#include <cctype>
#include <string>

// A hex fingerprint as lower-case pairs between colons ("ab:cd:..."): another
// way of writing the same pin.
inline std::string WithColons(const std::string& hex) {
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2) {
        text += (i ? ":" : "") + hex.substr(i, 2);
    }
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}
