#pragma once

#include <cstdio>
#include <memory>

// Buffering of the file layer's streams. "rb" and "r+b" streams are
// unbuffered: each piece moves in one read or write straight from the
// caller's buffer. "ab" streams gather the many small appends of zeros in a
// large buffer of their own.
void SetStreamBuffering(std::FILE* file, const char* mode);

// The buffer SetStreamBuffering gave file, handed to the caller, who keeps it
// until file is closed (fclose flushes from it); empty when it has none.
std::unique_ptr<char[]> TakeStreamBuffer(std::FILE* file);
