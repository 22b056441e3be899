#!/usr/bin/env bash
# korvath-downloader.exe under wine. Without a display it says so in one line
# and ends with 2. On a private X server with a window manager (openbox) and a
# compositing manager (xcompmgr): its window has the skin's shape and alpha
# (transparent corners show the desktop, the rounded edge blends with it); a
# second start ends with -1 and brings the first window, covered by another
# program's that has the focus, back to the front; the close button ends it
# with 101; the next start is a first instance again, and its start writes
# the save folder to the user's registry.
#   wine_window_test.sh PROGRAM INSTALLER_STANDIN
#
# Needs WINEPREFIX (scripts/test-windows.sh sets it); exit code 77 skips.
set -euo pipefail
program=$1
standin=$2
. "$(cd "$(dirname "$0")/../support/base" && pwd)/wine_tools.sh"
. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
. "$(cd "$(dirname "$0")" && pwd)/wine_program.sh"

# Without a display.
code=0
(unset DISPLAY; "$wine" "$program" >"$work/no-display.out" 2>"$work/no-display.err") || code=$?
[ "$code" = 2 ] || fail "without a display the exit code is $code: $(cat "$work/no-display.err")"
[ "$(grep -c . "$work/no-display.err")" = 1 ] ||
    fail "without a display it said: $(cat "$work/no-display.err")"
grep -q '^korvath-downloader: no desktop' "$work/no-display.err" ||
    fail "without a display it said: $(cat "$work/no-display.err")"

# The windows in a prefix of the test's own: the desktop of a wine session
# is made with the session's first program, so one started without a display
# has none to give.
start_xvfb 1024x768x24
start_window_managers
make_prefix

start_program first
window=$(wait_for_window first 628x364) || fail "no main window: $(log_of first)"
wait_for_line first "main window shown" || fail "the trace saw no main window shown"
sleep 1

# Shape and alpha, in the composed screen: the skin's corner pixel (0,0) is
# transparent, (0,355) is 181/255 opaque, the middle is opaque.
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root "$work/shape.png"
pixel() { convert "$work/shape.png" -format "%[fx:int(255*p{$1,$2}.g)]" info:; }
desktop=$(pixel $((X > 0 ? X - 1 : X + WIDTH)) "$Y")
[ "$(pixel "$X" "$Y")" = "$desktop" ] || fail "the transparent corner is not the desktop"
inside=$(pixel $((X + 314)) $((Y + 120)))
[ "$inside" != "$desktop" ] || fail "no window drawn"
# The skin's colour there is 14,14,17: blended, the green is about
# (181 * 14 + 74 * desktop) / 255.
edge=$(pixel "$X" $((Y + 355)))
blend=$(((181 * 14 + 74 * desktop) / 255))
[ "$edge" -ge $((blend - 16)) ] && [ "$edge" -le $((blend + 16)) ] ||
    fail "the rounded edge is $edge, not the blend $blend of the skin and the desktop $desktop"

# A second start while another Windows program's window covers the middle
# of the first and has the focus: the installer's stand-in, whose window
# stays for a minute. (Wine leaves a window without a minimise box as it is
# when the window manager iconifies it, so that is not asked of it here; nor
# is the keyboard focus, which wine does not move on SetForegroundWindow.)
middle() { convert "$1" -format "%[fx:int(255*p{$((X + 314)),$((Y + 180))}.g)]" info:; }
skin_middle=$(middle "$work/shape.png")
KORVATH_STANDIN_SECONDS=60 KORVATH_STANDIN_RECORD="$(windows_path "$work/standin.txt")" \
    "$wine" "$standin" >"$work/standin.log" 2>&1 &
pids+=($!)
cover=""
find_cover() { cover=$(xdotool search --onlyvisible --name '^ZELK_Installer.exe$' 2>/dev/null | head -n1); [ -n "$cover" ]; }
wait_until 30 find_cover || fail "the covering window did not appear"
xdotool windowactivate --sync "$cover"
wait_until 10 window_is_active "$cover" || fail "the covering window did not take the focus"
sleep 0.5
import -window root "$work/covered.png"
[ "$(middle "$work/covered.png")" != "$skin_middle" ] || fail "the window was not covered"
code=0
"$wine" "$program" >"$work/second.log" 2>&1 || code=$?
[ "$code" = 255 ] || fail "the second start ended with $code (-1 is 255 here): $(log_of second)"
wait_for_line first "WM_BRING_TO_FRONT" || fail "the first copy got no WM_BRING_TO_FRONT"
# On top of the stack, in front of the covering window.
on_top() { xprop -root _NET_CLIENT_LIST_STACKING | grep -qiE "$(printf '0x%x' "$window")\$"; }
wait_until 10 on_top || fail "the window is not on top of the stack: $(xprop -root _NET_CLIENT_LIST_STACKING)"
sleep 0.5
import -window root "$work/front.png"
[ "$(middle "$work/front.png")" = "$skin_middle" ] || fail "the window is not on top"
[ "$(log_of first | grep -c '^WM_BRING_TO_FRONT$')" = 1 ] || fail "brought to the front more than once"

# The close button at 599,8 (17 x 17).
sleep 0.5
xdotool mousemove --window "$window" 607 16 click 1
code=$(wait_for_exit first) || fail "the close button did not end the program"
[ "$code" = 101 ] || fail "the close button ended it with $code: $(log_of first)"

# The lock went with it: the next start is a first instance. Its start
# button remembers the proposed save folder in the user's registry at once.
remembered() {
    "$wine" reg query 'HKCU\SOFTWARE\Brimlo\Korvath' /v download 2>/dev/null | grep -q 'REG_SZ'
}
! remembered || fail "a save folder was remembered before any start"
start_program next
next=$(wait_for_window next 628x364) || fail "the next start opened no window: $(log_of next)"
sleep 1
xdotool mousemove --window "$next" 533 247 click 1
wait_until 20 remembered || fail "the start remembered no save folder"
stop_program next
echo "wine window test passed"
