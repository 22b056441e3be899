#!/usr/bin/env bash
# Runs a command (a test program and its emulator) on a private Xvfb, so
# that the Windows build's windows have a display under wine.
set -euo pipefail
. "$(cd "$(dirname "$0")/../support/base" && pwd)/private_xvfb.sh"
start_xvfb 1024x768x24
"$@"
