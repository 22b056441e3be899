#!/usr/bin/env bash
# Builds the Debian package: build/package/korvath-downloader_<version>_<arch>.deb.
# Arguments go to cmake, for instance a publisher's built-in addresses:
#   scripts/package.sh -DKORVATH_MANIFEST_URL=http://cdn.example/v_std/Installer_Manifest/Current.txt
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
# The configuration the tests run (RelWithDebInfo); CPack strips the binaries.
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_TESTS=OFF "$@"
cmake --build build/package
cd build/package
cpack -G DEB
