#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/build-windows.sh) under wine64:
# ctest runs each test program with wine as its emulator, in a wine prefix of
# the build's own (build/windows/wine) with one wineserver kept running for
# the whole run. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/windows
export WINEPREFIX=$out/wine
export WINEDEBUG=-all
# No wine dialogs or desktop integration in a test run.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY

wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine64" wineboot --init > "$out/wineboot.log" 2>&1 || { cat "$out/wineboot.log"; exit 1; }
    "$wineserver" -w
    # The programs declare Windows 10 and later.
    "$wine64" reg add 'HKCU\Software\Wine' /v Version /d win10 /f > /dev/null
fi

# One persistent wineserver for every test (each start would wait for it).
"$wineserver" -p || true # already running
trap '"$wineserver" -k 2> /dev/null || true' EXIT
# One program first, alone: the first start after a change brings the prefix
# up to date, and tests started together meanwhile could wait on it.
"$wine64" cmd /c exit > /dev/null 2>&1 || true

ctest --test-dir "$out/build" --output-on-failure --timeout 600 -j"${KORVATH_TEST_JOBS:-4}" "$@"
