#!/usr/bin/env bash
# The README's demo command as a new user of a fresh machine runs it: no
# display and LANG unset. It must play the whole showcase under Xvfb and end
# on success: the installer's stand-in started, the downloader's exit code
# 109, and one screenshot of each state, no two alike, the news banner shown.
# The manifest must have come with its signature; with --https everything
# came over TLS (HTTP/2).
#   demo_test.sh PROGRAM TOOL WORK_FOLDER [--https]
set -euo pipefail
program=$1
tool=$2
work=$3
shift 3
repository=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/demo_shots.sh"

unset LANG LC_ALL LANGUAGE DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
rm -rf "$work"
code=0
DEMO_PROGRAM=$program DEMO_TOOL=$tool DEMO_DIR=$work DEMO_DIVISOR=8 \
    "$repository/scripts/demo.sh" "$@" >"$work.log" 2>&1 || code=$?
cat "$work.log"
[ "$code" -eq 0 ] || fail "the demo ended with $code"
grep -qx "korvath-downloader ended with exit code 109." "$work.log" || fail "no exit code 109"
grep -qx "Installer started: $work/home/Korvath客户端/ZELK_Installer.exe" "$work.log" ||
    fail "the installer's stand-in was not started for the downloaded installer"
check_demo_shots

# The banner page, not the failure picture: the page's gradient is blue at its
# left and red at its right; the failure picture is grey.
banner() {
    convert "$work/shots/01-ready.png" \
        -format "%[fx:p{230,300}.b - p{230,300}.r > 0.06 && p{805,300}.r - p{805,300}.b > 0.08]" info:
}
[ "$(banner)" = 1 ] || fail "the banner page was not shown"

protocol="HTTP/1.1"
[ "${1:-}" = --https ] && protocol="HTTP/2.0"
for request in "/zelk/downloader/v1/banner.html $protocol\" 200" \
    "/v_std/Installer_Manifest/Current.txt $protocol\" 206" \
    "/v_std/Installer_Manifest/Current.txt.sig $protocol\" 206" \
    "/client/ZELK_Installer.exe $protocol\" 206"; do
    grep -qF "\"GET $request" "$work/logs/access.log" || fail "no request \"GET $request in the log"
done

# The client's copies are large; the screenshots and logs stay.
rm -rf "$work/site" "$work/home/Korvath客户端"
echo "demo passed"
