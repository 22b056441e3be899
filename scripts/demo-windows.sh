#!/usr/bin/env bash
# Runs the Windows build of the downloader under wine against a local demo
# server, as scripts/demo.sh runs the Linux one: nginx on 127.0.0.1 serves the
# 208 MiB demo client (at a limited rate), its signed manifest, a news banner
# and its installer, here a small Windows program signed by the demo
# publisher (whose certificate the downloader pins) that notes that it was
# started and shows a small window. Everything stays in build/windows/demo,
# the wine prefix too (the remembered folder, the default save folder).
# Without a display the window runs under Xvfb with xcompmgr and the demo
# plays the player: it opens the path dialog, starts, pauses, continues and
# starts the install, with one screenshot of each state in
# build/windows/demo/shots. It succeeds only when the downloader ended with
# exit code 109 and the installer was started.
#
#   scripts/demo-windows.sh
#
# Environment (all optional): DEMO_PROGRAM, DEMO_TOOL and DEMO_STANDIN, built
# korvath-downloader.exe, korvath-manifest.exe and installer_standin.exe to
# run instead of building them (scripts/build-windows.sh); DEMO_DIR instead of
# build/windows/demo; DEMO_RATE, the client's rate (default 6m); DEMO_DIVISOR
# to make the client that many times smaller.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] || { echo "usage: scripts/demo-windows.sh" >&2; exit 64; }
. scripts/demo_steps.sh
program_name=korvath-downloader.exe

program=${DEMO_PROGRAM:-}
tool=${DEMO_TOOL:-}
standin=${DEMO_STANDIN:-}
if [ -z "$program" ] || [ -z "$tool" ] || [ -z "$standin" ]; then
    scripts/build-windows.sh
fi
bin=$PWD/build/windows/build/bin
program=${program:-$bin/korvath-downloader.exe}
tool=${tool:-$bin/korvath-manifest.exe}
standin=${standin:-$bin/installer_standin.exe}
for file in "$program" "$tool" "$standin"; do
    [ -f "$file" ] || { echo "demo: $file is missing (scripts/build-windows.sh)" >&2; exit 1; }
done

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

demo=${DEMO_DIR:-$PWD/build/windows/demo}
if [ -d "$demo/wine" ]; then
    WINEPREFIX=$demo/wine "$wineserver" -k 2>/dev/null || true
fi
rm -rf "$demo"
mkdir -p "$demo/logs" "$demo/shots"
demo=$(realpath "$demo")
port=$(free_port)
server="http://127.0.0.1:$port"

# A wine prefix of the demo's own, set to Windows 10. No wine dialogs, no
# desktop integration.
export WINEPREFIX=$demo/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d"
echo "Making the demo's wine prefix..."
(unset DISPLAY; "$wine" wineboot --init >"$demo/logs/wineboot.log" 2>&1 && "$wineserver" -w) ||
    { cat "$demo/logs/wineboot.log"; exit 1; }
"$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
# A path as the Windows programs take it: wine's drive Z: is the Unix root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

echo "Making the demo client..."
python3 scripts/demo_client.py "$demo" "${DEMO_DIVISOR:-1}" --installer "$standin"

# The publisher's side, with the Windows tool: the manifest of the client
# folder, signed with a key pair made for this run.
manifest="$demo/site/v_std/Installer_Manifest/Current.txt"
mkdir -p "$(dirname "$manifest")"
"$wine" "$tool" -q create "$(windows_path "$demo/site/client")" --base-url "$server/client" \
    -o "$(windows_path "$manifest")"
"$wine" "$tool" -q keygen -o "$(windows_path "$demo/keys/publisher.pem")"
"$wine" "$tool" -q sign "$(windows_path "$manifest")" --key "$(windows_path "$demo/keys/publisher.pem")"
pieces=$("$wine" "$tool" show "$(windows_path "$manifest")" | tr -d '\r' |
    sed -nE 's/^[0-9]+ files?, ([0-9]+) pieces?, .*/\1/p')
[ -n "$pieces" ] || { echo "demo: korvath-manifest show gave no piece count" >&2; exit 1; }

export KORVATH_CONNECTIONS=${KORVATH_CONNECTIONS:-4}
export KORVATH_LONGEST_RANGE=1
request_rate=$(request_rate "${DEMO_RATE:-6m}" "$KORVATH_CONNECTIONS")
scripts/nginx_conf.py --port "$port" --root "$demo/site" --logs "$demo/logs" --keep-user \
    --web-types --access-log "$demo/logs/access.log" --access-log "$demo/logs/pieces.log:pieces" \
    --client-rate "$request_rate" -o "$demo/nginx.conf"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    "$wineserver" -k 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
nginx -p "$demo" -c "$demo/nginx.conf" &
pids+=($!)

export KORVATH_MANIFEST_URL="$server/v_std/Installer_Manifest/Current.txt"
export KORVATH_BANNER_URL="$server/zelk/downloader/v1/banner.html"
# The key's text itself: the program needs no path of the Unix side.
KORVATH_MANIFEST_KEY=$(cat "$demo/keys/publisher.pub.pem")
export KORVATH_MANIFEST_KEY
# Only the demo publisher's certificate may sign the installer.
KORVATH_PUBLISHER_SHA256=$(openssl x509 -in "$demo/keys/sign.crt" -noout -fingerprint -sha256 | cut -d= -f2)
export KORVATH_PUBLISHER_SHA256
export KORVATH_TRUST_CA
KORVATH_TRUST_CA=$(windows_path "$demo/demo-ca.crt")
# Where the installer's stand-in notes that it was started.
started="$demo/logs/installer-started"
KORVATH_STANDIN_RECORD=$(windows_path "$started")
export KORVATH_STANDIN_RECORD

# Wine's exit status holds the low byte of the exit code (-1 reads 255).
if [ -n "${DISPLAY:-}" ]; then
    echo "Demo server at $server."
    code=0
    "$wine" "$program" || code=$?
    report "$code"
    exit 0
fi

echo "No display: running under Xvfb, screenshots in $demo/shots"
start_demo_display
"$wine" "$program" >"$demo/logs/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
# Wine names the windows of a program by its file in their class.
program_search=(--class korvath-downloader.exe)

# True once the rectangle W x H at X,Y of a window shows more than one flat
# colour: a pane that has loaded, or has given up (after about 10 s) and shows
# its failure picture or its own field.
region_drawn() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "${4}x${5}+$((X + $2))+$((Y + $3))" +repage "$demo/logs/region.png" \
        2>/dev/null || return 1
    [ "$(convert "$demo/logs/region.png" -format '%[fx:standard_deviation > 0.02 ? 1 : 0]' info:)" = 1 ]
}

window=""
wait_until 60 window_of_size 628x364 >/dev/null || fail "the window did not appear"
window=$(window_of_size 628x364)
# The banner and the path field.
wait_until 30 region_drawn "$window" 9 27 610 184 || fail "the banner pane showed nothing"
wait_until 30 region_drawn "$window" 20 238 300 20 || fail "the path field showed nothing"
sleep 0.5
shot 01-ready

click "$window" 405 248 # change location
wait_until 20 window_of_size 508x164 >/dev/null || fail "the path dialog did not appear"
dialog=$(window_of_size 508x164)
wait_until 30 region_drawn "$dialog" 68 66 300 20 || fail "the dialog's path field showed nothing"
sleep 0.5
shot 02-path-dialog
click "$dialog" 448 131 # confirm
wait_until 20 dialog_closed || fail "the path dialog did not close"
sleep 0.5

play_download "$pieces"
