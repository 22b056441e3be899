#!/usr/bin/env bash
# Idle CPU of the downloader on its Ready screen: the CPU time of the program's
# whole process tree (the web engine's processes included) and of the X server
# over a sampling period, in percent of one core. Each program given runs in
# turn, A B A B ..., every run under a fresh private Xvfb with openbox and
# xcompmgr and with its banner served on 127.0.0.1, so that two builds are
# measured side by side on the same noisy machine.
#
#   bench/idle_cpu.sh [--seconds N] [--settle N] [--repeats N] PROGRAM...
#
# Defaults: 30 s sampled after 10 s of settling, 3 runs per program. One line
# per run, then the medians.
set -euo pipefail

seconds=30
settle=10
repeats=3
programs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="${2:?}"; shift 2 ;;
        --settle) settle="${2:?}"; shift 2 ;;
        --repeats) repeats="${2:?}"; shift 2 ;;
        -*) echo "usage: bench/idle_cpu.sh [--seconds N] [--settle N] [--repeats N] PROGRAM..." >&2
            exit 64 ;;
        *) programs+=("$(realpath "$1")"); shift ;;
    esac
done
[ ${#programs[@]} -gt 0 ] || { echo "bench/idle_cpu.sh: no program given" >&2; exit 64; }

work="$(mktemp -d "${TMPDIR:-/tmp}/korvath-idle.XXXXXX")"
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
server_pid=""
trap 'stop_all; [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/site"
cat > "$work/site/banner.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Korvath</title>
<style>body { margin: 0; height: 184px; color: #f0e6d2; font-family: sans-serif;
background: linear-gradient(120deg, #1d2a3a 0%, #30243f 55%, #4a2a1f 100%); }
h1 { margin: 28px; color: #f3c969; }</style></head>
<body><h1>新版本上线</h1></body></html>
HTML

# CPU time (user + system, clock ticks) of a process and all its descendants.
# Processes come and go while /proc is read: cat skips the ones gone.
tree_ticks() {
    { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$1" '
        {
            pid = $1
            line = $0
            sub(/^[0-9]+ \(.*\) /, "", line) # the name may hold spaces
            split(line, f, " ")
            parent[pid] = f[2]; ticks[pid] = f[12] + f[13]
        }
        END {
            total = 0
            for (pid in ticks) {
                for (p = pid; p != "" && p != 0 && p != 1; p = parent[p]) {
                    if (p == root) { total += ticks[pid]; break }
                }
            }
            print total
        }'
}

hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", t * 100 / hz / s }'; }

python3 -m http.server --bind 127.0.0.1 --directory "$work/site" 0 >"$work/http.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 50); do
    port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the banner server did not start" >&2; exit 1; }

declare -A results
run_once() {
    local program="$1" run="$2"
    local home="$work/run-$run"
    mkdir -p "$home/runtime"
    chmod 700 "$home/runtime"
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
    local xvfb=$!
    pids+=("$xvfb")
    local number
    read -r -t 20 number <&"$displayfd"
    exec {displayfd}>&-
    export DISPLAY=":$number"
    openbox >/dev/null 2>&1 &
    pids+=($!)
    xcompmgr >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_CONFIG_HOME="$home/config" \
        KORVATH_BANNER_URL="http://127.0.0.1:$port/banner.html" \
        KORVATH_MANIFEST_URL="http://127.0.0.1:$port/none.txt" \
        "$program" >"$home/program.log" 2>&1 &
    local app=$!
    pids+=("$app")
    local shown=""
    for _ in $(seq 100); do
        shown=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1 || true)
        [ -n "$shown" ] && break
        sleep 0.2
    done
    [ -n "$shown" ] || { echo "run $run: no window from $program" >&2; return 1; }
    sleep "$settle"
    local app0 x0 app1 x1
    app0=$(tree_ticks "$app")
    x0=$(tree_ticks "$xvfb")
    sleep "$seconds"
    app1=$(tree_ticks "$app")
    x1=$(tree_ticks "$xvfb")
    stop_all
    local a x
    a=$(percent $((app1 - app0)))
    x=$(percent $((x1 - x0)))
    printf '%-60s run %d: program tree %6s %%, X server %6s %%\n' "$program" "$run" "$a" "$x"
    results["$program"]+="$a $x"$'\n'
}

for run in $(seq "$repeats"); do
    for program in "${programs[@]}"; do
        run_once "$program" "$run"
    done
done

echo "Medians over $repeats runs of ${seconds} s (percent of one core):"
for program in "${programs[@]}"; do
    printf '%s' "${results[$program]}" | awk -v name="$program" '
        { a[NR] = $1; x[NR] = $2 }
        function median(v, n,   i, j, t) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        END { printf "  %-58s program tree %6.2f %%, X server %6.2f %%\n", name, median(a, NR), median(x, NR) }'
done
