#!/usr/bin/env bash
# The skin preview as a real X11 window on a private Xvfb: it is centred, its
# transparent corners show what lies behind it, hovering and pressing change
# the buttons' looks, the background drags the window, and the close button
# ends the program with 101.
set -euo pipefail
preview=$1

. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
start_xvfb 1024x768x24
unset QT_QPA_PLATFORM
if command -v xcompmgr >/dev/null; then
    xcompmgr >/dev/null 2>&1 &
    pids+=($!)
fi

"$preview" --no-panes --progress 37 >"$work/preview.log" 2>&1 &
preview_pid=$!
pids+=($preview_pid)

window=""
for _ in $(seq 100); do
    # By its process: the title cannot be matched under every locale.
    window=$(xdotool search --onlyvisible --pid "$preview_pid" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window"
sleep 0.5

geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
mean() { convert "$1" -crop "$2" +repage -format '%[fx:mean]' info:; }
shot() { import -window root "$work/$1.png"; }

geometry
[ "$WIDTH" = 628 ] && [ "$HEIGHT" = 364 ] || fail "size ${WIDTH}x${HEIGHT}"
[ "$X" = $(((1024 - 628) / 2)) ] || fail "not centred: x $X"
shot start
outside=$(pixel "$work/start.png" 5 5)
[ "$(pixel "$work/start.png" "$X" "$Y")" = "$outside" ] || fail "corner not transparent"
[ "$(pixel "$work/start.png" $((X + 314)) $((Y + 100)))" != "$outside" ] || fail "no window drawn"

# Hover over the change-location button at 361,233 (88 x 30).
change="88x30+$((X + 361))+$((Y + 233))"
xdotool mousemove $((X + 405)) $((Y + 248))
sleep 0.4
shot hover
[ "$(mean "$work/start.png" "$change")" != "$(mean "$work/hover.png" "$change")" ] ||
    fail "hover look not shown"

# Press the start button (461,218, 144 x 58), drag out: the look follows; release outside: no command.
start="144x58+$((X + 461))+$((Y + 218))"
xdotool mousemove $((X + 533)) $((Y + 247)) mousedown 1
sleep 0.4
shot pressed
xdotool mousemove $((X + 100)) $((Y + 100))
sleep 0.4
shot dragged_out
xdotool mouseup 1
sleep 0.4
shot released
normal=$(mean "$work/start.png" "$start")
[ "$(mean "$work/pressed.png" "$start")" != "$normal" ] || fail "pressed look not shown"
[ "$(mean "$work/dragged_out.png" "$start")" != "$(mean "$work/pressed.png" "$start")" ] ||
    fail "dragging out kept the pressed look"
[ "$(mean "$work/released.png" "$start")" = "$normal" ] || fail "release outside left a look"

# Drag by the background below the bar.
xdotool mousemove $((X + 300)) $((Y + 340)) mousedown 1
sleep 0.2
xdotool mousemove $((X + 320)) $((Y + 350))
sleep 0.2
xdotool mousemove $((X + 340)) $((Y + 370))
sleep 0.3
xdotool mouseup 1
sleep 0.3
oldX=$X oldY=$Y
geometry
[ "$X" = $((oldX + 40)) ] && [ "$Y" = $((oldY + 30)) ] || fail "drag moved to $X,$Y"

# The close button at 599,8 (17 x 17).
xdotool mousemove $((X + 607)) $((Y + 16)) click 1
code=0
for _ in $(seq 50); do kill -0 "$preview_pid" 2>/dev/null || break; sleep 0.1; done
wait "$preview_pid" || code=$?
[ "$code" = 101 ] || fail "exit code $code: $(cat "$work/preview.log")"
echo "preview window passed"
