#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the demo, the
# benchmarks and the package need. Runs apt-get only when something is missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libssl-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-webengine-dev
    fonts-noto-cjk python3-fonttools
    osslsigncode xdg-utils
    libcpp-httplib-dev zlib1g-dev nginx-light libnss3-tools
    qt6-translations-l10n
    xvfb xauth xdotool x11-apps x11-utils imagemagick xcompmgr openbox
    curl aria2 openssl time python3
    dpkg-dev file desktop-file-utils appstream hicolor-icon-theme
)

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
