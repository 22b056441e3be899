# Sourced by the shell tests: a work folder, cleanup of what they start, fail,
# and a private Xvfb with its own runtime folder.
#   start_xvfb GEOMETRY [XVFB OPTIONS...]   e.g. start_xvfb 1024x768x24
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start_xvfb() {
    local geometry=$1
    shift
    exec 3>"$work/display"
    Xvfb -displayfd 3 "$@" -screen 0 "$geometry" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# On the running Xvfb:
#   start_openbox                 openbox, until it has taken the screen
#   fill_screen COLOUR WxH        a window of one colour over the whole screen
#   start_titled PATTERN COMMAND...   COMMAND in the background ($program_pid,
#                                 its output in $work/program.log) until a
#                                 visible window titled PATTERN shows ($window)
#   colour_at PICTURE X Y         "R G B" of a pixel, each 0 to 255
#   near "R G B" "R G B" TOLERANCE   true if no channel differs by more
start_openbox() {
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.05
    done
}

fill_screen() {
    xlogo -bg "$1" -fg "$1" -geometry "$2+0+0" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xdotool search --onlyvisible --class xlogo >/dev/null 2>&1 && break
        sleep 0.05
    done
}

start_titled() {
    local pattern=$1
    shift
    "$@" >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=($program_pid)
    window=""
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && return 0
        kill -0 "$program_pid" 2>/dev/null || fail "ended early: $(cat "$work/program.log")"
        sleep 0.1
    done
    fail "no window"
}

colour_at() {
    convert "$1" -format "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]" \
        -crop "1x1+$2+$3" +repage info:
}
near() {
    local tolerance=$3 r1 g1 b1 r2 g2 b2 d
    read -r r1 g1 b1 <<<"$1"
    read -r r2 g2 b2 <<<"$2"
    for d in $((r1 - r2)) $((g1 - g2)) $((b1 - b2)); do
        [ "${d#-}" -le "$tolerance" ] || return 1
    done
}
