#pragma once

#include "job_failure.h"
#include "job_types.h"

#include <string>
#include <string_view>
#include <vector>

// Largest manifest body accepted; a longer one is rejected like a bad digest.
constexpr size_t kManifestMaxBytes = 64u * 1024u * 1024u;

// text: the fetched bytes followed by one zero byte. Returns 0 (accepted) or -1.
// baseUrl is set from the first line before any check. A base URL holding
// '#' or a '%' without two hex digits is rejected. damage, when given, is told
// the line and the fault of a rejected text.
int ParseManifest(const std::vector<char>& text, std::u16string& baseUrl,
                  std::vector<FileRecord>& files, ListDamage* damage = nullptr);

// Whether a file name keeps its path inside the save folder once appended to
// it (exactly one leading separator, no colon, no component of two dots) and
// names a file there (it does not end in a separator or in ".").
bool IsSafeName(std::u16string_view name);

// Splits the next line off a terminated, writable UTF-16 text; nullptr at its end.
char16_t* NextLine(char16_t*& cursor);
