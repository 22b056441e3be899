/*
 * Converts through std::u8string, so that std::filesystem takes the bytes as UTF-8 and not as the
 * system's narrow encoding.
 */
#include "path_text.h"

std::filesystem::path PathFromText(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
