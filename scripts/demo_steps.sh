# Sourced by the demo scripts (and, for its X steps, by the wine window
# tests): the steps that play the downloader's window under Xvfb. The demo
# scripts set demo (their folder, with logs/ and shots/) and pids (what their
# cleanup ends), then program_pid, the program started, and program_search,
# the xdotool search options that find its windows.
#   free_port                        a TCP port of 127.0.0.1 free just now
#   request_rate RATE CONNECTIONS    bytes per second of each request when
#                                    CONNECTIONS share RATE ("6m", "512k")
#   report CODE                      how the run of $program_name ended
#   wait_until SECONDS COMMAND...    polls COMMAND every 0.2 s until it holds
#   window_with_size WxH SEARCH...   a visible window of that size among those
#                                    that xdotool search SEARCH... finds
#   click WINDOW X Y                 a left click at X,Y of WINDOW
#   start_demo_display               Xvfb and xcompmgr, DISPLAY set
#   play_download PIECES             start, pause, continue, install, end

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

request_rate() {
    local bytes
    case "$1" in
    *[kK]) bytes=$((${1%?} * 1024)) ;;
    *[mM]) bytes=$((${1%?} * 1024 * 1024)) ;;
    *) bytes=$1 ;;
    esac
    echo $((bytes / $2))
}

# The run's end, and what became of the installer: $started holds what its
# stand-in was started for (with Windows line ends from the Windows build).
report() {
    local code="$1"
    echo "$program_name ended with exit code $code."
    if [ -s "$started" ]; then
        echo "Installer started: $(head -n 1 "$started" | tr -d '\r')"
    else
        echo "The installer was not started."
    fi
}

wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

window_with_size() {
    local size=$1 id
    shift
    for id in $(xdotool search --onlyvisible "$@" 2>/dev/null); do
        if xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: $size\$"; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

click() {
    xdotool mousemove --window "$1" "$2" "$3"
    sleep 0.2
    xdotool click 1
}

start_demo_display() {
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1024x600x24 -nolisten tcp >"$demo/logs/xvfb.log" 2>&1 &
    pids+=($!)
    read -r -t 20 number <&"$displayfd"
    export DISPLAY=":$number"
    xcompmgr >/dev/null 2>&1 &
    pids+=($!)
}

shots=0
shot() {
    import -window root "$demo/shots/$1.png"
    shots=$((shots + 1))
    echo "  $1.png"
}
# A script that has its own fail keeps it.
declare -F fail >/dev/null || fail() {
    echo "demo: $1" >&2
    shot 99-failed
    exit 1
}

# A visible window of the program with the given size ("628x364").
window_of_size() { window_with_size "$1" "${program_search[@]}"; }

# Client pieces answered in full so far, from nginx's log.
pieces_served() {
    grep -c '^OK /client/' "$demo/logs/pieces.log" 2>/dev/null || true
}
served_at_least() { [ "$(pieces_served)" -ge "$1" ]; }
# No new piece for two seconds.
served_stays() {
    local before
    before=$(pieces_served)
    sleep 2
    [ "$(pieces_served)" -eq "$before" ]
}
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
dialog_closed() { ! window_of_size 508x164 >/dev/null; }

# Window coordinates of the buttons' middles (the skin's layout).
action_button() { click "$window" 533 247; }

# From the start button on, with the path confirmed: the download of PIECES
# client pieces with a pause on the way, then the install, whose record is
# $started, and the end of the program, which the script's report describes.
# True if the program ended with 109 and the installer was started.
play_download() {
    local pieces=$1
    action_button # start
    wait_until 60 served_at_least 3 || fail "the download did not start"
    sleep 2
    shot 03-downloading

    action_button # pause
    wait_until 30 served_stays || fail "the download did not pause"
    shot 04-paused

    action_button # continue
    wait_until 600 served_at_least "$pieces" || fail "the download did not complete"
    sleep 2
    shot 05-complete

    # The same spot now holds the start-install button: the installer's
    # signature is verified, then the system starts it.
    action_button
    if wait_until 30 test -s "$started"; then
        sleep 1.5
        shot 06-installer-started
    else
        shot 06-installer-failed
        # The failure message is the program's only window then; Enter
        # closes it.
        local id
        for id in $(xdotool search --onlyvisible "${program_search[@]}" 2>/dev/null); do
            xdotool windowfocus --sync "$id" key Return 2>/dev/null || true
        done
    fi
    wait_until 30 program_ended || fail "the program did not end"
    local code=0
    wait "$program_pid" || code=$?
    report "$code"
    echo "Screenshots ($shots): $demo/shots"
    [ "$code" -eq 109 ] && [ -s "$started" ]
}
