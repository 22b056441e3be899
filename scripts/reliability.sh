#!/usr/bin/env bash
# The full-size reliability figures of docs/RELIABILITY.md. Builds the release
# tree as scripts/test.sh does, then prints each group's table:
#   - kill sweep: run_job SIGKILLed at 40 seeded moments, on a 252 MiB client, three seeds
#   - faulty server: every faulty reply for 75 s, 1 MiB pieces (the slow modes meet
#     their stall limits)
#   - single instance under load, with korvath-downloader itself
#   - the path table of the save-folder link test
# and writes them to build/reliability/figures.md as well. Takes about 6 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${KORVATH_JOBS:-$(nproc)}"
scripts/setup-debian.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_WERROR=ON
cmake --build build/release -j "$jobs"

bin=build/release/bin
out=build/reliability
mkdir -p "$out"
status=0
{
    echo "# Reliability figures"
    echo
    echo "Written by scripts/reliability.sh at $(date -u '+%Y-%m-%d %H:%M UTC'), commit" \
        "$(git rev-parse --short HEAD 2>/dev/null || echo unknown); $(nproc) cores," \
        "load average $(cut -d' ' -f1 /proc/loadavg) at the start."
    echo
    echo "## Kill sweep"
    echo
    echo "    $bin/reliability kill-sweep --piece-kib 1024 --scale 2 --kills 40 --seeds 1,2,3"
    echo
    "$bin/reliability" kill-sweep --piece-kib 1024 --scale 2 --kills 40 --seeds 1,2,3 \
        2> "$out/kill-sweep.log" || status=1
    echo
    echo "## Faulty server"
    echo
    echo "    $bin/reliability faulty-server --piece-kib 1024 --limit 75"
    echo
    "$bin/reliability" faulty-server --piece-kib 1024 --limit 75 || status=1
    echo
    echo "## Single instance under load"
    echo
    echo "    KORVATH_LOAD_DOWNLOADER=1 $bin/single_instance_load_test"
    echo
    echo "| first instance | load | starts | activations | more |"
    echo "|---|---|---|---|---|"
    KORVATH_LOAD_DOWNLOADER=1 "$bin/single_instance_load_test" > "$out/single-instance.log" 2>&1 \
        || status=1
    grep '^| ' "$out/single-instance.log" || true
    echo
    echo "## Path table"
    echo
    echo "    $bin/save_folder_links_test"
    echo
    echo "| link below the save folder | planted | the local file | job ends in | outside the save folder |"
    echo "|---|---|---|---|---|"
    "$bin/save_folder_links_test" > "$out/save-folder-links.log" 2>&1 || status=1
    grep '^| ' "$out/save-folder-links.log" || true
} > >(tee "$out/figures.md")
wait $!
if [ -s "$out/kill-sweep.log" ]; then
    echo "Kill sweep notes (torn pieces, problems): $out/kill-sweep.log"
fi
exit "$status"
