/*
 * Points the descriptor of stdout at NUL and later back at a saved duplicate; saved stays -1 if
 * that fails.
 */
#include "stdout_silencer.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

CStdoutSilencer::CStdoutSilencer() {
    // Sends earlier buffered text to the real output.
    std::fflush(stdout);
    const int nothing = ::_open("NUL", _O_WRONLY | _O_BINARY);
    if (nothing < 0) {
        return;
    }
    const int out = ::_fileno(stdout);
    saved = ::_dup(out);
    if (saved >= 0 && ::_dup2(nothing, out) < 0) {
        ::_close(saved);
        saved = -1;
    }
    ::_close(nothing);
}

CStdoutSilencer::~CStdoutSilencer() {
    if (saved < 0) {
        return;
    }
    // Drains silenced text before the real output returns.
    std::fflush(stdout);
    ::_dup2(saved, ::_fileno(stdout));
    ::_close(saved);
}
