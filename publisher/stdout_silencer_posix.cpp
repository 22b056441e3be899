/*
 * Points descriptor 1 at /dev/null and later back at a saved duplicate; saved stays -1 if that
 * fails.
 */
#include "stdout_silencer.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

CStdoutSilencer::CStdoutSilencer() {
    // Sends earlier buffered text to the real output.
    std::fflush(stdout);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing < 0) {
        return;
    }
    saved = ::dup(STDOUT_FILENO);
    if (saved >= 0 && ::dup2(nothing, STDOUT_FILENO) < 0) {
        ::close(saved);
        saved = -1;
    }
    ::close(nothing);
}

CStdoutSilencer::~CStdoutSilencer() {
    if (saved < 0) {
        return;
    }
    // Drains silenced text before the real output returns.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
}
