#!/usr/bin/env bash
# Engine benchmarks: run_job's check, download and repair side by side with
# md5sum, openssl, curl and aria2c on a generated client served by nginx on
# 127.0.0.1. Prints the table and writes it to bench/RESULTS.md.
#
#   bench/run.sh [--repeats N]      (N runs per case, median reported; default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=5
while [ $# -gt 0 ]; do
    case "$1" in
        --repeats) repeats="${2:?--repeats needs a number}"; shift 2 ;;
        *) echo "usage: bench/run.sh [--repeats N]" >&2; exit 64 ;;
    esac
done

scripts/setup-debian.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVATH_GUI=OFF \
    -DKORVATH_TESTS=OFF >/dev/null
cmake --build build/bench --target run_job

work="$(mktemp -d "${TMPDIR:-/tmp}/korvath-bench.XXXXXX")"
cleanup() {
    # bench.py stops its nginx itself; this covers a harness that was killed.
    local pid_file="$work/nginx/nginx.pid"
    if [ -s "$pid_file" ]; then
        kill "$(cat "$pid_file")" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's worker runs as an unprivileged user when started as root.
chmod 755 "$work"

/usr/bin/python3 bench/bench.py --run-job build/bench/bin/run_job --work "$work" \
    --results bench/RESULTS.md --repeats "$repeats"
