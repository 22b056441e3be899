#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the demo, the
# benchmarks and the packages need. Runs apt-get only when something is missing.
#   scripts/setup-debian.sh           everything
#   scripts/setup-debian.sh --no-gui  only what a -DKORVATH_GUI=OFF build needs:
#                                     the engine, korvath-manifest, run_job,
#                                     their tests and the korvath-manifest package
#                                     (lintian, with its 140 packages, is left out:
#                                     the tool's package test then skips its check)
set -euo pipefail

# The build without windows, its tests (a private nginx, scripted servers) and
# its package.
packages=(
    g++ cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev
    libcurl4-openssl-dev libssl-dev
    libcpp-httplib-dev zlib1g-dev nginx-light openssl
    dpkg-dev file
)
# The windows, their tests, the demo, the benchmarks, and lintian for the
# package tests.
gui_packages=(
    lintian
    libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-webengine-dev
    fonts-noto-cjk python3-fonttools
    osslsigncode xdg-utils
    libnss3-tools
    qt6-translations-l10n
    xvfb xauth xdotool wmctrl x11-apps x11-utils imagemagick xcompmgr openbox
    at-spi2-core python3-pyatspi dbus-daemon
    curl aria2 time python3
    desktop-file-utils appstream hicolor-icon-theme
    qt6-wayland sway grim wtype libwayland-dev wayland-protocols
)
case "${1:-}" in
    --no-gui) ;;
    "") packages+=("${gui_packages[@]}") ;;
    *)
        echo "usage: $0 [--no-gui]" >&2
        exit 2
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
