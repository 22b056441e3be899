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
