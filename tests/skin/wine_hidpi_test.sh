#!/usr/bin/env bash
# A skinned window of the Windows build at 200 % under wine: in a copy of the
# test prefix set to 192 DPI, the window is twice its size from the 2x
# pictures, its corners show the screen behind, its body the 2x background's
# pixels, and the close button at its place on the 2x window ends the
# program with 101. Arguments: the emulator, the program, its arguments.
set -euo pipefail
emulator=$1
program=$2
shift 2
skin=$(cd "$(dirname "$0")/../../resources/png" && pwd)
wineserver=$(dirname "$emulator")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] || fail "no wine prefix to copy"
# The scale is the prefix's: a copy of its own, so other tests keep 96 DPI.
# Tests running meanwhile add and remove their temporary files in it: what
# vanishes during the copy is theirs, and theirs is left out.
cp -a "$WINEPREFIX" "$work/wine" 2>/dev/null || true
[ -f "$work/wine/system.reg" ] && [ -f "$work/wine/user.reg" ] || fail "the prefix was not copied"
find "$work/wine/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/Temp/*' -exec rm -rf {} + \
    2>/dev/null || true
export WINEPREFIX=$work/wine
stop_wine() { "$wineserver" -k 2>/dev/null || true; cleanup; }
trap stop_wine EXIT
"$emulator" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f \
    >/dev/null 2>&1
"$wineserver" -w

start_xvfb 1600x1000x24
start_openbox
fill_screen '#2a9d3c' 1600x1000
xcompmgr >/dev/null 2>&1 &
pids+=($!)

start_titled Korvath "$emulator" "$program" "$@"
sleep 1

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 1256 ] && [ "$HEIGHT" = 728 ] || fail "size ${WIDTH}x${HEIGHT}"
import -window root "$work/shot.png"
outside=$(colour_at "$work/shot.png" 100 900)
near "$outside" "42 157 60" 4 || fail "the screen is $outside, not its colour"
near "$(colour_at "$work/shot.png" "$X" "$Y")" "$outside" 8 || fail "corner not transparent"
for spot in "628 200" "200 400" "1000 60"; do
    read -r sx sy <<<"$spot"
    expected=$(colour_at "$skin/BG_1@2x.PNG" "$sx" "$sy")
    shown=$(colour_at "$work/shot.png" $((X + sx)) $((Y + sy)))
    near "$shown" "$expected" 12 || fail "body at $spot shows $shown, not the 2x picture's $expected"
done

# The title's details are the 2x picture's, pixel for pixel, not the 1x one
# enlarged (which differs in about 4000 of these 48000 pixels).
convert "$work/shot.png" -crop "600x80+$((X + 40))+$((Y + 10))" +repage "$work/title.png"
convert "$skin/BG_1@2x.PNG" -crop 600x80+40+10 +repage -alpha off "$work/title_2x.png"
differing=$(compare -metric AE -fuzz 6% "$work/title.png" "$work/title_2x.png" null: 2>&1 || true)
[ "${differing%%.*}" -lt 500 ] || fail "the title differs from the 2x picture in $differing pixels"

# The close button, 599,8 in window pixels, at twice that on the screen.
xdotool mousemove $((X + 1214)) $((Y + 32)) click 1
code=0
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
wait "$program_pid" || code=$?
[ "$code" = 101 ] || fail "exit code $code: $(cat "$work/program.log")"
echo "wine window at 200 % passed"
