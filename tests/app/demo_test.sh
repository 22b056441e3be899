#!/usr/bin/env bash
# The README's demo command as a new user of a fresh machine runs it: no
# display and LANG unset. It must play the whole showcase under Xvfb and end
# on success: the installer's stand-in started, the downloader's exit code
# 109, and one screenshot of each state, no two alike.
#   demo_test.sh PROGRAM WORK_FOLDER
set -euo pipefail
program=$1
work=$2
repository=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

unset LANG LC_ALL LANGUAGE DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
rm -rf "$work"
code=0
DEMO_PROGRAM=$program DEMO_DIR=$work DEMO_DIVISOR=8 "$repository/scripts/demo.sh" \
    >"$work.log" 2>&1 || code=$?
cat "$work.log"
[ "$code" -eq 0 ] || fail "the demo ended with $code"
grep -qx "korvath-downloader ended with exit code 109." "$work.log" || fail "no exit code 109"
grep -qx "Installer started: $work/home/Korvath客户端/ZELK_Installer.exe" "$work.log" ||
    fail "the installer's stand-in was not started for the downloaded installer"
grep -qx "Screenshots (6): $work/shots" "$work.log" || fail "no word on the screenshots"

states=(01-ready 02-path-dialog 03-downloading 04-paused 05-complete 06-installer-started)
for state in "${states[@]}"; do
    [ -s "$work/shots/$state.png" ] || fail "no screenshot $state"
done
[ "$(ls "$work/shots" | wc -l)" -eq 6 ] || fail "other screenshots: $(ls "$work/shots")"
distinct=$(for state in "${states[@]}"; do
    convert "$work/shots/$state.png" -format '%#\n' info:
done | sort -u | wc -l)
[ "$distinct" -eq 6 ] || fail "only $distinct different pictures among the six screenshots"

# The progress bar's left and right ends (the window is centred on 1024 x 600).
bar() { convert "$work/shots/$1.png" -format "%[fx:p{$2,420}.r > 0.6 ? 1 : 0]" info:; }
[ "$(bar 01-ready 220)" = 0 ] || fail "the bar is not empty when ready"
[ "$(bar 03-downloading 220)$(bar 03-downloading 800)" = 10 ] || fail "the bar is not partly filled"
[ "$(bar 05-complete 800)" = 1 ] || fail "the bar is not full on completion"

# The client's copies are large; the screenshots and logs stay.
rm -rf "$work/site" "$work/home/Korvath客户端"
echo "demo passed"
