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

# The session bus starts the accessibility bus and its registry on the first
# call to each. A program started before both answer is never seen in the
# tree: ask for both, and wait until they answer.
a11y=""
for _ in $(seq 200); do
    a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
           org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ') || a11y=""
    if [ -n "$a11y" ] &&
       dbus-send --bus="$a11y" --print-reply --dest=org.a11y.atspi.Registry \
           /org/a11y/atspi/accessible/root org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
        break
    fi
    a11y=""
    sleep 0.1
done
[ -n "$a11y" ] || { echo "the accessibility bus did not come up" >&2; exit 1; }

/usr/bin/python3 "$here/accessible_tree_test.py" "$preview"
