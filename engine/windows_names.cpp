/*
 * Checks names by their characters alone, without asking the file system. FitsWindows cuts a path
 * at its separators and passes each part to WindowsNameProblem, which returns the first reason
 * found as a static string the caller must not free.
 */
#include "windows_names.h"

#include <array>

namespace {

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Only text is folded, so upper must already be in capitals.
bool EqualsUpper(std::u16string_view text, std::u16string_view upper) {
    if (text.size() != upper.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != upper[i]) {
            return false;
        }
    }
    return true;
}

// Windows takes a device name before any extension, and with spaces before
// the dot ("CON .txt" is CON too).
bool IsDeviceName(std::u16string_view component) {
    // Without a dot, find gives npos and substr keeps the whole component; "nul.tar.gz" leaves
    // "nul".
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') {
        base.remove_suffix(1);
    }
    static constexpr std::array<std::u16string_view, 4> kDevices = {u"CON", u"PRN", u"AUX", u"NUL"};
    for (const std::u16string_view device : kDevices) {
        if (EqualsUpper(base, device)) {
            return true;
        }
    }
    // The length test keeps base[3] in range and lets "COM10" through; "COM0" passes too.
    if (base.size() == 4 &&
        (EqualsUpper(base.substr(0, 3), u"COM") || EqualsUpper(base.substr(0, 3), u"LPT"))) {
        return base[3] >= u'1' && base[3] <= u'9';
    }
    return false;
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

} // namespace

const char* WindowsNameProblem(std::u16string_view component) {
    for (const char16_t c : component) {
        if (c < 0x20) {
            return "a control character";
        }
        if (std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) {
            return "one of the characters < > : \" | ? *";
        }
    }
    if (!component.empty() && (component.back() == u'.' || component.back() == u' ')) {
        return "a dot or a space at its end";
    }
    if (IsDeviceName(component)) {
        return "a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";
    }
    return nullptr;
}

bool FitsWindows(std::u16string_view name) {
    size_t start = 0;
    // At start == size the last component is empty; the next start, size + 1, ends the loop.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        const std::u16string_view component = name.substr(start, end - start);
        // "." must be skipped here, as its trailing dot would be refused; ".." is refused that
        // way.
        if (!component.empty() && component != u"." && WindowsNameProblem(component)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}
