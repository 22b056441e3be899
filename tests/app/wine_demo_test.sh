#!/usr/bin/env bash
# scripts/demo-windows.sh with this build, without a display: it must play
# the whole showcase under Xvfb and end on success: the downloaded installer,
# signed by the demo publisher and pinned, started from the save folder, the
# downloader's exit code 109, and one screenshot of each state, no two alike.
# The save folder was remembered in the user's registry, the
# manifest came with its signature, and the client came as the manifest says.
#   wine_demo_test.sh PROGRAM TOOL STANDIN WORK_FOLDER
set -euo pipefail
program=$1
tool=$2
standin=$3
work=$4
repository=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/demo_shots.sh"

unset DISPLAY WAYLAND_DISPLAY
code=0
DEMO_PROGRAM=$program DEMO_TOOL=$tool DEMO_STANDIN=$standin DEMO_DIR=$work DEMO_DIVISOR=8 \
    "$repository/scripts/demo-windows.sh" >"$work.log" 2>&1 || code=$?
cat "$work.log"
[ "$code" -eq 0 ] || fail "the demo ended with $code"
grep -qx "korvath-downloader.exe ended with exit code 109." "$work.log" || fail "no exit code 109"

# The remembered folder, in the demo's prefix.
export WINEPREFIX=$work/wine WINEDEBUG=-all
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
"$wine" reg export 'HKCU\SOFTWARE\Brimlo\Korvath' "Z:${work//\//\\}\\remembered.reg" /y >/dev/null 2>&1 ||
    fail "no HKCU\\SOFTWARE\\Brimlo\\Korvath"
/usr/lib/wine/wineserver -k 2>/dev/null || true
folder=$(iconv -f UTF-16LE -t UTF-8 "$work/remembered.reg" | tr -d '\r' |
    sed -n 's/^"download"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g')
[ -n "$folder" ] || fail "no value download: $(iconv -f UTF-16LE -t UTF-8 "$work/remembered.reg")"
grep -qxF "Installer started: $folder\\ZELK_Installer.exe" "$work.log" ||
    fail "the stand-in was not started as $folder\\ZELK_Installer.exe"
[ "$(sed -n 2p "$work/logs/installer-started" | tr -d '\r')" = "$folder" ] ||
    fail "the installer's current folder is not the save folder $folder"
check_demo_shots

for request in "/v_std/Installer_Manifest/Current.txt HTTP/1.1\" 206" \
    "/v_std/Installer_Manifest/Current.txt.sig HTTP/1.1\" 206" \
    "/client/ZELK_Installer.exe HTTP/1.1\" 206"; do
    grep -qF "\"GET $request" "$work/logs/access.log" || fail "no request \"GET $request in the log"
done

# Every file of the client in the save folder, as served.
unix_folder=$("$wine" winepath -u "$folder" 2>/dev/null)
(cd "$work/site/client" && find . -type f | sort) >"$work/served.txt"
while IFS= read -r file; do
    cmp -s "$work/site/client/$file" "$unix_folder/$file" || fail "$file differs from the served one"
done <"$work/served.txt"
/usr/lib/wine/wineserver -k 2>/dev/null || true

# The client's copies are large; the screenshots and logs stay.
rm -rf "$work/site"
case "$unix_folder" in /*/*) rm -rf "$unix_folder" ;; esac
echo "windows demo passed"
