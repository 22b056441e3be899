#!/usr/bin/env bash
# Engine benchmarks: run_job's check, download and repair side by side with
# md5sum, openssl, curl and aria2c on a generated client served by nginx on
# 127.0.0.1, on loopback and through emulated links; korvath-manifest create,
# which makes the clients' manifests, side by side with md5sum. Prints the
# table and writes it to bench/RESULTS.md.
#
#   bench/run.sh [--repeats N] [--baseline GIT_REVISION] [--only GROUP]
#
# N runs per case, median reported (default 5); the many-small-files cases run
# at most 3 times, the 2.6 KiB/s line once. With --baseline, run_job built
# from that revision runs side by side with this one in each round of the
# loopback downloads, the emulated links and the many small files.
# --only runs one group (create, check, loopback, links, files, slow, memory, big,
# linear) and prints its rows without writing bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=5
baseline=""
windows=0
only=()
while [ $# -gt 0 ]; do
    case "$1" in
        --repeats) repeats="${2:?--repeats needs a number}"; shift 2 ;;
        --baseline) baseline="${2:?--baseline needs a revision}"; shift 2 ;;
        --windows) windows=1; shift ;;
        --only) only=(--only "${2:?--only needs a group}"); shift 2 ;;
        *) echo "usage: bench/run.sh [--repeats N] [--baseline GIT_REVISION] [--only GROUP] [--windows]" >&2
           exit 64 ;;
    esac
done

scripts/setup-debian.sh
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVATH_GUI=OFF -DKORVATH_TESTS=OFF)
cmake -S . -B build/bench "${configure[@]}" >/dev/null
cmake --build build/bench --target run_job link_emulator korvath-manifest resume_latency

work="$(mktemp -d "${TMPDIR:-/tmp}/korvath-bench.XXXXXX")"
cleanup() {
    # The benchmark stops its nginx itself; this covers a harness that was killed.
    local pid_file="$work/nginx/nginx.pid"
    if [ -s "$pid_file" ]; then
        kill "$(cat "$pid_file")" 2>/dev/null || true
    fi
    rm -rf "$work"
    if [ "$windows" = 1 ]; then
        /usr/lib/wine/wineserver -k 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's worker runs as an unprivileged user when started as root.
chmod 755 "$work"

extra=()
command=""
if [ -n "$baseline" ]; then
    revision="$(git rev-parse --short "$baseline^{commit}")"
    mkdir "$work/baseline-src"
    git archive "$revision" | tar -x -C "$work/baseline-src"
    cmake -S "$work/baseline-src" -B "$work/baseline-build" "${configure[@]}" >/dev/null
    cmake --build "$work/baseline-build" --target run_job
    extra=(--baseline-run-job "$work/baseline-build/bin/run_job" --baseline-label "$revision")
    command=" --baseline $baseline"
fi
if [ "$windows" = 1 ]; then
    # run_job.exe of the Windows build under wine, in the build's own prefix.
    scripts/build-windows.sh >/dev/null
    export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    fi
    /usr/lib/wine/wineserver -p || true
    extra+=(--windows-run-job build/windows/build/bin/run_job.exe)
    command="$command --windows"
fi
if [ "$repeats" != 5 ]; then
    command=" --repeats $repeats$command"
fi

/usr/bin/python3 -m bench --run-job build/bench/bin/run_job \
    --link-emulator build/bench/bin/link_emulator \
    --manifest-tool build/bench/bin/korvath-manifest \
    --resume-latency build/bench/bin/resume_latency --work "$work" \
    --results bench/RESULTS.md --repeats "$repeats" --command "$command" "${extra[@]}" \
    "${only[@]}"
