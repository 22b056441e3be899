/*
 * Splits slashed names into components and looks for ".." among them, matching whole components
 * only, so "a..b" passes.
 */
#include "platform_beneath.h"

#include <algorithm>

std::vector<std::string> NameComponents(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        // The last part ends at text.size(), which puts start one past it and ends the loop.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

bool HasParentComponent(const std::vector<std::string>& parts) {
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}
