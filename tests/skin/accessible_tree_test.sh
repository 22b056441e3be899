#!/usr/bin/env bash
# The skinned windows' accessible tree over AT-SPI: a private Xvfb, a private
# session bus and its accessibility bus, the pyatspi checks of
# accessible_tree_test.py against skin_preview.
set -euo pipefail
preview=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${KORVATH_A11Y_SESSION:-}" ]; then
    exec env KORVATH_A11Y_SESSION=1 dbus-run-session -- "$0" "$@"
fi

. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
start_xvfb 1024x768x24
export HOME="$work/home"
mkdir "$HOME"
unset QT_QPA_PLATFORM
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LIBGL_ALWAYS_SOFTWARE=1
# The banner's address: nothing listens there, so the banner shows its failure picture.
export KORVATH_BANNER_URL=http://127.0.0.1:9/

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)

/usr/bin/python3 "$here/accessible_tree_test.py" "$preview"
