# Sourced by the wine window tests after private_xvfb.sh and wine_tools.sh:
# the Windows program under wine as real processes, and the window managers
# around it.
#   start_window_managers        openbox and xcompmgr on $DISPLAY
#   make_prefix                  a wine prefix in $work, set to Windows 10,
#                                with its own wineserver kept running
#   start_program NAME [ENV=VALUE...]   the program in the background, its
#                                standard error and output in $work/NAME.log
#   wait_for_window NAME WxH     the id of its visible window of that size
#   log_of NAME                  its log, with Unix line ends
#   wait_for_line NAME LINE      until LINE is in its log
#   wait_for_exit NAME           until it ends; prints its exit code
#   stop_program NAME            ends it
# wine and wineserver, set by wine_tools.sh.
export WINEDEBUG=-all
# No wine dialogs or desktop integration.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# Nothing but 127.0.0.1: a port nobody listens on unless a test says otherwise.
export KORVATH_MANIFEST_URL=${KORVATH_MANIFEST_URL:-http://127.0.0.1:9/v_std/Installer_Manifest/Current.txt}
export KORVATH_BANNER_URL=${KORVATH_BANNER_URL:-http://127.0.0.1:9/zelk/downloader/v1/banner.html}
export KORVATH_TRACE_MESSAGES=1
declare -A program_pids=()

# A path as the Windows programs take it: wine's drive Z: is the Unix root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# wait_until and window_with_size.
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/demo_steps.sh"

start_window_managers() {
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    xcompmgr >"$work/xcompmgr.log" 2>&1 &
    pids+=($!)
    wait_until 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || fail "openbox did not start"
}

make_prefix() {
    export WINEPREFIX=$work/wine
    "$wine" wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot: $(cat "$work/wineboot.log")"
    "$wineserver" -w
    "$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    "$wineserver" -p || true # already running
    prefix_made=1
}
# The wineserver of a prefix made here goes with the test.
stop_prefix() {
    if [ -n "${prefix_made:-}" ]; then
        "$wineserver" -k 2>/dev/null || true
        "$wineserver" -w 2>/dev/null || true
    fi
}

start_program() {
    local name=$1
    shift
    env "$@" "$wine" "$program" >"$work/$name.log" 2>&1 &
    program_pids[$name]=$!
    pids+=($!)
}

# Wine gives each window of a program the process id of its Unix process.
window_of() { window_with_size "$2" --pid "${program_pids[$1]}"; }
wait_for_window() {
    wait_until 60 window_of "$1" "$2" >/dev/null || return 1
    window_of "$1" "$2"
}
# The log without the carriage returns of the Windows program's line ends.
log_of() { tr -d '\r' <"$work/$1.log"; }
has_line() { log_of "$1" | grep -qx "$2"; }
wait_for_line() { wait_until 20 has_line "$1" "$2"; }
running() { kill -0 "${program_pids[$1]}" 2>/dev/null; }
not_running() { ! running "$1"; }
wait_for_exit() {
    wait_until 30 not_running "$1" || return 1
    local code=0
    wait "${program_pids[$1]}" || code=$?
    echo "$code"
}
stop_program() {
    kill "${program_pids[$1]}" 2>/dev/null || true
    wait "${program_pids[$1]}" 2>/dev/null || true
}
window_is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
trap 'stop_prefix; cleanup' EXIT
