#!/usr/bin/env bash
# Runs a Windows test program under wine on a private Xvfb with a window
# manager: wine opens windows only on an X display, and without a manager it
# waits for each hidden window to be withdrawn. Arguments: the emulator, the
# program, its arguments.
set -euo pipefail
. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
start_xvfb 1024x768x24
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
"$@"
