#!/usr/bin/env bash
# Builds the Debian packages: korvath-downloader_<version>_<arch>.deb and
# korvath-manifest_<version>_<arch>.deb in build/package (KORVATH_PACKAGE_DIR
# names another folder). Arguments go to cmake, for instance a publisher's
# built-in addresses:
#   scripts/package.sh -DKORVATH_MANIFEST_URL=http://cdn.example/v_std/Installer_Manifest/Current.txt
# With -DKORVATH_GUI=OFF it sets up and builds what korvath-manifest needs and
# makes that package alone.
#
# The compiler and linker flags are Debian's (dpkg-buildflags, every hardening
# feature), and every time stamp is the last commit's (SOURCE_DATE_EPOCH), so
# two runs on one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=${KORVATH_PACKAGE_DIR:-build/package}

setup=()
for argument in "$@"; do
    case $argument in
        -DKORVATH_GUI=OFF | -DKORVATH_GUI:BOOL=OFF) setup=(--no-gui) ;;
    esac
done
scripts/setup-debian.sh "${setup[@]}"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null ||
        dpkg-parsechangelog -l packaging/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH
# The resource compiler's file times.
export QT_RCC_SOURCE_DATE_OVERRIDE=$SOURCE_DATE_EPOCH

mkdir -p "$build"
build=$(cd "$build" && pwd)
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads CXXFLAGS and LDFLAGS; the fortify define is in CPPFLAGS. The
# source and build folders' names leave the binaries (debug information and
# its build ID) so that where the tree sits changes no byte.
prefix_maps="-ffile-prefix-map=$build=. -ffile-prefix-map=$source=."
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) $prefix_maps"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

# The configuration the tests run (RelWithDebInfo); CPack strips the binaries.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_TESTS=OFF "$@"
cmake --build "$build" ${KORVATH_PACKAGE_JOBS:+-j "$KORVATH_PACKAGE_JOBS"}
cd "$build"
cpack -G DEB
