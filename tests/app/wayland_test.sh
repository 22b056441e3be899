#!/usr/bin/env bash
# The program under a headless sway, run by an unprivileged user (nobody when
# the test runs as root). Qt chooses Wayland by itself: there is no DISPLAY.
#   - the window's application id is the desktop file's name;
#   - the banner and the path field sit at their offsets in the window, at
#     start and after the compositor moves it: Qt draws them into the window's
#     own surface (they are child widgets, not surfaces the compositor lists),
#     so they are found in grim's screenshot by the colours of their pages and
#     measured against the window's rectangle from `swaymsg -t get_tree`;
#   - a second start with the compositor's activation token in its
#     environment brings the first copy to the front; without one it cannot.
# usage: wayland_test.sh DOWNLOADER TOKEN_TOOL OTHER_CLIENT WORK_FOLDER
set -euo pipefail
downloader=$1 token_tool=$2 other_client=$3 work=$4
for tool in sway swaymsg grim python3 setpriv; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work/home" "$work/runtime" "$work/shots"
chmod 0700 "$work/runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    # sway and the web engine's sandbox run as a user, as on a desktop.
    chown -R 65534:65534 "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

run() {
    "${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
        LANG=C.UTF-8 WAYLAND_DISPLAY=wayland-1 "$@"
}

cat >"$work/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1280x800 position 0 0
focus_on_window_activation focus
default_border none
default_floating_border none
for_window [app_id="com.brimlo.korvath.downloader"] floating enable
CONF
"${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$work/runtime/wayland-1" ] && ls "$work"/runtime/sway-ipc.*.sock >/dev/null 2>&1 && break
    sleep 0.1
done
[ -S "$work/runtime/wayland-1" ] || { cat "$work/sway.log"; fail "sway did not start"; }
swaysock=$(ls "$work"/runtime/sway-ipc.*.sock | head -1)
sway_msg() { run env SWAYSOCK="$swaysock" swaymsg "$@"; }

# The banner page: one colour, served on an ephemeral port of 127.0.0.1.
mkdir -p "$work/www"
printf '<html><body style="margin:0;background:#0a14c8"></body></html>' >"$work/www/banner.html"
python3 - "$work/www" "$work/port" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2], "w").write(str(server.server_port))
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
# A port nobody listens on: the list never loads, the window stays up.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

start_downloader() {
    run KORVATH_BANNER_URL="http://127.0.0.1:$port/banner.html" \
        KORVATH_MANIFEST_URL="http://127.0.0.1:$closed/manifest" "$@" "$downloader"
}
start_downloader KORVATH_TRACE_MESSAGES=1 >"$work/first.log" 2>&1 &
first=$!
pids+=($first)

# The tree's node of the downloader's window: "x y width height focused".
window_node() {
    sway_msg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == "com.brimlo.korvath.downloader":
        r = node["rect"]
        print(r["x"], r["y"], r["width"], r["height"], int(node.get("focused", False)))
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))
sys.exit(1)'
}
wait_for() {
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    return 1
}
wait_for window_node >/dev/null || { cat "$work/first.log"; fail "no window with app id com.brimlo.korvath.downloader"; }

# Banner at (9, 27), 610x184 with rounded corners: its colour's first full
# row and column.
banner_at() {
    run grim -t ppm "$work/shots/$1.ppm" 2>/dev/null || return 1
    python3 - "$work/shots/$1.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# P6 header: magic, width, height, maximum, then the pixels.
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
at += 1
width, height = int(fields[1]), int(fields[2])
pixels = data[at:]
def near(x, y, colour):
    i = 3 * (y * width + x)
    return all(abs(pixels[i + k] - colour[k]) <= 8 for k in range(3))
banner = (0x0a, 0x14, 0xc8)
rows = [y for y in range(height) if sum(near(x, y, banner) for x in range(0, width, 2)) >= 250]
cols = [x for x in range(width) if sum(near(x, y, banner) for y in range(0, height, 2)) >= 80]
if not rows or not cols:
    sys.exit(1)
print(cols[0], rows[0], cols[-1] - cols[0] + 1, rows[-1] - rows[0] + 1)
PY
}
# "inside" when the light pixels of the field's region (its rectangle and a
# margin of 20 around it) all lie inside its 328x25 rectangle at X, Y.
field_text() {
    python3 - "$work/shots/$1.ppm" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
header = data.split(b"\n", 3)
width, height = map(int, header[1].split())
pixels = header[3]
left, top = int(sys.argv[2]), int(sys.argv[3])
inside = outside = 0
for y in range(max(0, top - 20), min(height, top + 25 + 20)):
    for x in range(max(0, left - 20), min(width, left + 328 + 20)):
        i = 3 * (y * width + x)
        if sum(pixels[i:i + 3]) > 3 * 110:
            if left <= x < left + 328 and top <= y < top + 25:
                inside += 1
            else:
                outside += 1
print("inside" if inside >= 40 and outside == 0 else f"{inside} light pixels inside, {outside} outside")
PY
}
check_banner() {
    local name=$1 node x y
    node=$(window_node) || return 1
    read -r x y _ <<<"$node"
    local found
    found=$(banner_at "$name") || return 1
    [ "$found" = "$((x + 9)) $((y + 27)) 610 184" ] || {
        echo "$name: window at $x,$y; banner found at $found" >>"$work/checks.log"
        return 1
    }
    # The path field's page draws the folder's path in light text on the
    # skin's dark field: its text lies inside the field's rectangle.
    found=$(field_text "$name" $((x + 16)) $((y + 236))) || return 1
    [ "$found" = inside ] || {
        echo "$name: window at $x,$y; path field text: $found" >>"$work/checks.log"
        return 1
    }
}
wait_for check_banner start || {
    cat "$work/checks.log" 2>/dev/null || true
    fail "the banner is not at the window's origin + (9, 27) at start"
}
read -r x0 y0 _ <<<"$(window_node)"
echo "start: window at $x0,$y0, banner at $((x0 + 9)),$((y0 + 27))"
# Both panes as the program placed them in its window.
for pane in "9,27 610x184" "16,236 328x25"; do
    grep -qx "pane shown at $pane" "$work/first.log" || {
        cat "$work/first.log"
        fail "no pane at $pane in the window"
    }
done

# The compositor moves the window; the program is not asked.
sway_msg '[app_id="com.brimlo.korvath.downloader"]' move position 40 70 >/dev/null
wait_for check_banner moved || {
    cat "$work/checks.log" 2>/dev/null || true
    fail "the banner did not move with the window"
}
read -r x1 y1 _ <<<"$(window_node)"
[ "$x1 $y1" = "40 70" ] || fail "window at $x1,$y1 after the move to 40,70"
echo "moved: window at $x1,$y1, banner at $((x1 + 9)),$((y1 + 27))"

# Another program takes the focus.
run QT_QPA_PLATFORM=wayland "$other_client" >"$work/other.log" 2>&1 &
pids+=($!)
focused() { [ "$(window_node | cut -d' ' -f5)" = "$1" ]; }
wait_for focused 0 || fail "the other window never took the focus"

# A second start without a token: the first copy is asked, but the
# compositor keeps the focus where it is.
start_downloader >"$work/second-plain.log" 2>&1 && code=0 || code=$?
[ "$code" = 255 ] || fail "second start ended with $code, not 255"
sleep 1
focused 0 || fail "without a token the first copy took the focus anyway"

# With the token a launcher would give it.
token=$(run "$token_tool") || fail "no activation token from sway"
start_downloader XDG_ACTIVATION_TOKEN="$token" >"$work/second.log" 2>&1 && code=0 || code=$?
[ "$code" = 255 ] || fail "second start ended with $code, not 255"
wait_for focused 1 || fail "the first copy did not come to the front with the token"
echo "second start with a token: the first copy has the focus"
kill -0 "$first" || fail "the first copy ended"
echo "PASS"
