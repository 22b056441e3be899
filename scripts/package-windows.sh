#!/usr/bin/env bash
# Builds the player's Windows installer, korvath-downloader-setup.exe, with
# NSIS (packaging/windows/korvath-downloader.nsi) from the Windows build, into
# build/windows/package (KORVATH_PACKAGE_DIR names another folder).
#
#   scripts/package-windows.sh [--from BUILD] [--sign-key KEY.pem --sign-cert CERT.pem]
#                              [CMAKE ARGUMENTS...]
#
# Without --from it runs scripts/build-windows.sh first, with the remaining
# arguments (a publisher's built-in addresses, say); --from takes a finished
# Windows build folder as it is. The programs are stripped; with a publisher's
# key and certificate (PEM; the certificate file may carry its chain after
# it) the programs, the uninstaller and the installer are signed with
# osslsigncode (SHA-256). Every file time in the installer is the last
# commit's (SOURCE_DATE_EPOCH; set it to override).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
from=""
sign_key=""
sign_cert=""
build_arguments=()
while [ $# -gt 0 ]; do
    case "$1" in
        --from) from=$2; shift 2 ;;
        --sign-key) sign_key=$2; shift 2 ;;
        --sign-cert) sign_cert=$2; shift 2 ;;
        *) build_arguments+=("$1"); shift ;;
    esac
done
if { [ -n "$sign_key" ] && [ -z "$sign_cert" ]; } || { [ -z "$sign_key" ] && [ -n "$sign_cert" ]; }; then
    echo "package-windows.sh: --sign-key and --sign-cert go together" >&2
    exit 64
fi
for file in "$sign_key" "$sign_cert"; do
    if [ -n "$file" ] && [ ! -r "$file" ]; then
        echo "package-windows.sh: cannot read $file" >&2
        exit 66
    fi
done

if [ -z "$from" ]; then
    scripts/build-windows.sh "${build_arguments[@]}"
    from=$root/build/windows/build
elif [ ${#build_arguments[@]} -gt 0 ]; then
    echo "package-windows.sh: cmake arguments need a build (leave out --from)" >&2
    exit 64
fi
from=$(cd "$from" && pwd)
bin=$from/bin
if [ ! -f "$from/CMakeCache.txt" ] || [ ! -f "$bin/korvath-manifest.exe" ]; then
    echo "package-windows.sh: $from is no finished Windows build (scripts/build-windows.sh)" >&2
    exit 66
fi

need=()
command -v makensis >/dev/null || need+=(nsis)
command -v osslsigncode >/dev/null || need+=(osslsigncode)
command -v x86_64-w64-mingw32-strip >/dev/null || need+=(binutils-mingw-w64-x86-64)
if [ ${#need[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$from/CMakeCache.txt")
[ -n "$version" ] || { echo "package-windows.sh: no project version in $from/CMakeCache.txt" >&2; exit 1; }
version4=$version
while [ "$(tr -cd . <<<"$version4" | wc -c)" -lt 3 ]; do
    version4=$version4.0
done
icon=$from/korvath-downloader.ico
[ -f "$icon" ] || { echo "package-windows.sh: $icon is missing" >&2; exit 66; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi

out=${KORVATH_PACKAGE_DIR:-$root/build/windows/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"

sign_tool=""
if [ -n "$sign_key" ]; then
    sign_key=$(realpath "$sign_key")
    sign_cert=$(realpath "$sign_cert")
    # makensis runs it on the uninstaller and the installer, through the shell.
    sign_tool=$out/sign-file.sh
    cat > "$sign_tool" <<EOF
#!/bin/sh
# Signs one file in place as the publisher.
set -e
osslsigncode sign -h sha256 -n '《Korvath》下载器' -certs '$sign_cert' -key '$sign_key' \\
    -in "\$1" -out "\$1.signed" > /dev/null
mv -f "\$1.signed" "\$1"
EOF
    chmod +x "$sign_tool"
fi

nsis_defines=()
programs=(korvath-manifest.exe)
if [ -f "$bin/korvath-downloader.exe" ]; then
    programs=(korvath-downloader.exe "${programs[@]}")
    nsis_defines+=(-DDOWNLOADER)
else
    echo "package-windows.sh: $bin has no korvath-downloader.exe yet; packaging korvath-manifest.exe alone" >&2
fi
for program in "${programs[@]}"; do
    x86_64-w64-mingw32-strip -o "$stage/$program" "$bin/$program"
    if [ -n "$sign_tool" ]; then
        "$sign_tool" "$stage/$program"
    fi
    touch -d "@$SOURCE_DATE_EPOCH" "$stage/$program"
done
if [ -n "$sign_tool" ]; then
    nsis_defines+=(-DSIGN="$sign_tool")
fi

setup=$out/korvath-downloader-setup.exe
rm -f "$setup"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION4="$version4" -DFILES="$stage" \
    -DICON="$icon" -DOUT_FILE="$setup" "${nsis_defines[@]}" \
    "$root/packaging/windows/korvath-downloader.nsi"
echo "$setup"
