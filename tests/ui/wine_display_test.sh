#!/usr/bin/env bash
# Runs a Windows test program under wine on a private Xvfb, for the tests of
# the system's dialogs, which need a display.
#   wine_display_test.sh WINE64 PROGRAM [ARGUMENTS...]
set -euo pipefail
wine64=$1
shift
. "$(dirname "$0")/../support/base/private_xvfb.sh"
start_xvfb 1024x768x24
"$wine64" "$@"
