#!/usr/bin/env bash
# Figures of the running program, measured the way a player runs it, in private
# desktop sessions against a local nginx that serves the demo client
# (scripts/demo_client.py, its manifest made by korvath-manifest) at a limited rate:
# Xvfb with openbox and xcompmgr (x11), the same at twice the size with
# QT_SCALE_FACTOR=2 (x11-2x), and a headless sway where Qt chooses Wayland (wayland;
# run by nobody when this runs as root, frames read with grim, the start button
# pressed with Enter through wtype).
#
#   bench/window_figures.sh [--repeats N] [--program PROGRAM] [--name NAME]
#                           [--peer PROGRAM] [--peer-name NAME] [--out FILE]
#                           [--idle-seconds N] [--settle N] [--sessions LIST]
#                           [--windows EXE] [--windows-name NAME]
#
# LIST is a comma-separated choice of x11, wayland and x11-2x (default all three).
# Each run starts the program with an empty home and measures
#   - the time from its start to the first frame on the screen that shows the skin,
#   - the CPU time of its whole process tree (and of the display server) over 10 s on the
#     Ready screen (--idle-seconds), beginning 3 s after the skin shows (--settle),
#   - the PSS of its whole process tree (sum of /proc/PID/smaps_rollup) while it
#     downloads: the median of 8 samples taken 1 s apart, 5 s into the download;
#     as root also the tree's resident physical pages, each counted once
#     (/proc/PID/pagemap): the PSS the tree would have with nothing beside it.
# With --peer the peer program runs in the same session, alternating with the
# program, so both see the same machine; a peer of another commit is built
# beside the checkout, for example:
#   git archive COMMIT | (mkdir -p build/peer-src && tar -x -C build/peer-src)
#   cmake -S build/peer-src -B build/peer -G Ninja -DKORVATH_TESTS=OFF
#   cmake --build build/peer --target korvath-downloader
# --windows also measures the Windows build's korvath-downloader.exe (from
# scripts/build-windows.sh) under wine, in the X11 session:
#   bench/window_figures.sh --windows build/windows/build/bin/korvath-downloader.exe
# Medians over the runs go to standard output and to FILE (default
# docs/window-figures.md).
#
# PSS divides every shared page among all processes that map it, also processes
# outside the tree: on a machine where other programs use the same libraries it
# comes out lower than on an idle one. Compare a program with its peer of the
# same session, not with figures of another session.
set -euo pipefail
cd "$(dirname "$0")/.."

program=""
for ((i = 1; i <= $#; i++)); do
    [ "${!i}" = "--program" ] && { j=$((i + 1)); program=${!j}; }
done
scripts/setup-debian.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The demo client's manifest is the publisher's tool's work.
targets=(korvath-manifest)
[ -n "$program" ] || targets+=(korvath-downloader)
cmake --build build/release --target "${targets[@]}"

exec python3 bench/window_figures.py "$@"
