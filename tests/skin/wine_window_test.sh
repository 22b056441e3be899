#!/usr/bin/env bash
# A skinned window of the Windows build under wine, on a private Xvfb with
# openbox and xcompmgr: it is centred, its transparent corners show the screen
# behind it and take no input while its body shows the skin's colours, hovering changes a
# button's look, the background drags the window, a click on the start button
# gives its command and the close button ends the program with 101.
# Arguments: the emulator, the program, its arguments.
set -euo pipefail
emulator=$1
program=$2
shift 2
skin=$(cd "$(dirname "$0")/../../resources/png" && pwd)

. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
start_xvfb 1024x768x24
start_openbox
# A window of one colour that no skin pixel has fills the screen behind, so
# that what shows through is plain.
fill_screen '#2a9d3c' 1024x768
xcompmgr >/dev/null 2>&1 &
pids+=($!)

start_titled Korvath "$emulator" "$program" "$@"
sleep 1

geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; }
mean() { convert "$1" -crop "$2" +repage -format '%[fx:mean]' info:; }
shot() { import -window root "$work/$1.png"; }

geometry
[ "$WIDTH" = 628 ] && [ "$HEIGHT" = 364 ] || fail "size ${WIDTH}x${HEIGHT}"
[ "$X" = $(((1024 - 628) / 2)) ] && [ "$Y" = $(((768 - 364) / 2)) ] || fail "not centred: $X,$Y"
shot start
outside=$(colour_at "$work/start.png" 100 700)
near "$outside" "42 157 60" 4 || fail "the screen is $outside, not its colour"
# The corners are transparent: the screen behind shows there.
for corner in "$X $Y" "$((X + 627)) $Y" "$X $((Y + 363))" "$((X + 627)) $((Y + 363))"; do
    near "$(colour_at "$work/start.png" $corner)" "$outside" 8 || fail "corner $corner not transparent"
done
# The opaque body is the background picture's colour.
for spot in "314 100" "100 200" "500 30"; do
    read -r sx sy <<<"$spot"
    expected=$(colour_at "$skin/BG_1.PNG" "$sx" "$sy")
    shown=$(colour_at "$work/start.png" $((X + sx)) $((Y + sy)))
    near "$shown" "$expected" 12 || fail "body at $spot shows $shown, not $expected"
    near "$shown" "$outside" 8 && fail "body at $spot shows the screen behind"
done
# The bar filled to 37 %: 219 of its 594 columns.
bar_expected=$(colour_at "$skin/PROGRESS.PNG" 100 13)
near "$(colour_at "$work/start.png" $((X + 17 + 100)) $((Y + 290 + 13)))" "$bar_expected" 12 ||
    fail "bar not drawn"

# Hover over the change-location button at 361,233 (88 x 30).
change="88x30+$((X + 361))+$((Y + 233))"
xdotool mousemove $((X + 405)) $((Y + 248))
sleep 0.5
shot hover
[ "$(mean "$work/start.png" "$change")" != "$(mean "$work/hover.png" "$change")" ] ||
    fail "hover look not shown"

# A click on the start button (461,218, 144 x 58) gives its command once.
xdotool mousemove $((X + 533)) $((Y + 247)) click 1
for _ in $(seq 50); do grep -q "command 103" "$work/program.log" && break; sleep 0.1; done
[ "$(grep -c "command 103" "$work/program.log")" = 1 ] ||
    fail "start click: $(cat "$work/program.log")"

# Drag by the background below the bar.
xdotool mousemove $((X + 300)) $((Y + 340)) mousedown 1
sleep 0.3
xdotool mousemove $((X + 320)) $((Y + 350))
sleep 0.3
xdotool mousemove $((X + 340)) $((Y + 370))
sleep 0.3
xdotool mouseup 1
sleep 0.5
oldX=$X oldY=$Y
geometry
[ "$X" = $((oldX + 40)) ] && [ "$Y" = $((oldY + 30)) ] || fail "drag moved to $X,$Y"

# A transparent corner takes no input: dragging from there leaves the window.
xdotool mousemove $((X + 1)) $((Y + 1)) mousedown 1
sleep 0.3
xdotool mousemove $((X + 30)) $((Y + 30))
sleep 0.3
xdotool mousemove $((X + 61)) $((Y + 61))
sleep 0.3
xdotool mouseup 1
sleep 0.5
oldX=$X oldY=$Y
geometry
[ "$X" = "$oldX" ] && [ "$Y" = "$oldY" ] || fail "a drag from the transparent corner moved to $X,$Y"
# The press went to the window behind, which came to the front.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 0.5

# The close button at 599,8 (17 x 17).
xdotool mousemove $((X + 607)) $((Y + 16)) click 1
code=0
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
wait "$program_pid" || code=$?
[ "$code" = 101 ] || fail "exit code $code: $(cat "$work/program.log")"
echo "wine window passed"
