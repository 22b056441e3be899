#!/usr/bin/env bash
# korvath-manifest create side by side with md5sum over the 1 GiB benchmark
# client (16 files of 64 MiB, 1 MiB pieces), hot cache: md5sum and the tool on
# one core, the tool on four cores and on every core. Prints the medians.
#
#   scripts/bench_manifest.sh [--repeats N]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=5
while [ $# -gt 0 ]; do
    case "$1" in
        --repeats) repeats="${2:?--repeats needs a number}"; shift 2 ;;
        *) echo "usage: scripts/bench_manifest.sh [--repeats N]" >&2; exit 64 ;;
    esac
done

scripts/setup-debian.sh
cmake -S . -B build/bench-manifest -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVATH_GUI=OFF \
    -DKORVATH_TESTS=OFF >/dev/null
cmake --build build/bench-manifest --target korvath-manifest

work="$(mktemp -d "${TMPDIR:-/tmp}/korvath-bench-manifest.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
/usr/bin/python3 scripts/bench_manifest.py --tool build/bench-manifest/bin/korvath-manifest \
    --work "$work" --repeats "$repeats"
