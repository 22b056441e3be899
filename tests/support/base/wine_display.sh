#!/usr/bin/env bash
# Runs a Windows test program under wine on a private Xvfb: wine opens windows
# only on an X display, and the first program that shows one brings up wine's
# desktop on the display it finds. By default a window manager runs too, since
# without one wine waits for each hidden window to be withdrawn; --bare leaves
# it out. Arguments: [--bare] the emulator, the program, its arguments.
set -euo pipefail
manager=1
if [ "${1:-}" = --bare ]; then
    manager=0
    shift
fi
. "$(cd "$(dirname "$0")" && pwd)/private_xvfb.sh"
start_xvfb 1024x768x24
if [ "$manager" = 1 ]; then
    start_openbox
fi
"$@"
