#!/usr/bin/env bash
# The player's installer as scripts/package-windows.sh makes it from this
# build, signed by a demo publisher, run silently under wine into a temporary
# folder: the programs (as packaged, and they run), the signatures of the
# installer, the programs and the uninstaller, the Start-menu entry and the
# entry among the installed programs; then its uninstaller removes them all
# again.
#   windows_setup_test.sh BUILD_FOLDER WORK_FOLDER WITH_DOWNLOADER(0|1)
#
# Needs WINEPREFIX (scripts/test-windows.sh sets it); exit code 77 skips.
set -euo pipefail
build=$1
work=$2
with_downloader=$3
. "$(cd "$(dirname "$0")/../support/base" && pwd)/wine_tools.sh"
repository=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/keys"
work=$(cd "$work" && pwd)
keys=$work/keys

# A prefix of the test's own: the installer is a graphical program, whose
# session would otherwise be the desktop of the other tests' prefix, and its
# entries stay out of that prefix's registry and Start menu.
export WINEPREFIX=$work/wine
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot: $(cat "$work/wineboot.log")"
"$wineserver" -w
trap '"$wineserver" -k 2>/dev/null || true' EXIT

# The demo publisher: a private authority and a code-signing certificate under it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/ca.key" -out "$keys/ca.crt" -days 2 \
    -subj "/CN=Korvath Demo CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$keys/sign.key" -out "$keys/sign.csr" \
    -subj "/CN=Korvath Demo Publisher" 2>/dev/null
printf '%s\n' "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" >"$keys/ext.cnf"
openssl x509 -req -in "$keys/sign.csr" -CA "$keys/ca.crt" -CAkey "$keys/ca.key" \
    -CAcreateserial -days 2 -extfile "$keys/ext.cnf" -out "$keys/sign.crt" 2>/dev/null
publisher=$(openssl x509 -in "$keys/sign.crt" -noout -serial | cut -d= -f2)

package=$work/package
KORVATH_PACKAGE_DIR=$package "$repository/scripts/package-windows.sh" --from "$build" \
    --sign-key "$keys/sign.key" --sign-cert "$keys/sign.crt" || fail "package-windows.sh failed"
setup=$package/korvath-downloader-setup.exe
[ -f "$setup" ] || fail "no $setup"

programs=(korvath-manifest.exe)
if [ "$with_downloader" = 1 ]; then
    programs=(korvath-downloader.exe "${programs[@]}")
fi

# Signed by the demo publisher under its authority.
signed_by_publisher() {
    local report
    report=$(osslsigncode verify -CAfile "$keys/ca.crt" -in "$1" 2>&1) ||
        fail "$1 does not verify: $report"
    grep -A3 'Signer #0:' <<<"$report" | grep -q "Serial : $publisher\$" ||
        fail "$1 is not signed by the demo publisher: $report"
}

signed_by_publisher "$setup"
for program in "${programs[@]}"; do
    signed_by_publisher "$package/stage/$program"
done
# The installer is a 64-bit program (a 32-bit one would not run here).
[ "$(od -An -tx1 -j "$(( $(od -An -tu4 -j 60 -N4 "$setup") + 4 ))" -N2 "$setup" | tr -d ' ')" = 6486 ] ||
    fail "the installer is no x86-64 program"

# wine quotes an argument with blanks, which /D does not take.
target=$work/Korvath
windows_target=$("$wine" winepath -w "$target" 2>/dev/null)
"$wine" "$setup" /S "/D=$windows_target" || fail "the silent install ended with $?"

installed=$(cd "$target" && find . -type f | sort | tr '\n' ' ')
expected=$(printf './%s\n' "${programs[@]}" uninstall.exe | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "installed files: $installed; expected: $expected"
for program in "${programs[@]}"; do
    cmp -s "$package/stage/$program" "$target/$program" || fail "$program is not the packaged one"
done
version=$("$wine" "$target/korvath-manifest.exe" --version | tr -d '\r')
[ "$version" = "korvath-manifest $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
    fail "the installed korvath-manifest.exe answered '$version'"
signed_by_publisher "$target/uninstall.exe"

# The entry among the installed programs, in the user's hive.
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brimlo.korvath.downloader'
entry() {
    rm -f "$work/entry.reg"
    "$wine" reg export "$key" "$(${wine} winepath -w "$work/entry.reg" 2>/dev/null)" /y \
        >/dev/null 2>&1 || return 1
    iconv -f UTF-16LE -t UTF-8 "$work/entry.reg" | tr -d '\r'
}
values=$(entry) || fail "no uninstall entry under $key"
escaped_target=${windows_target//\\/\\\\}
for line in '"DisplayName"="《Korvath》下载器"' '"Publisher"="Brimlo"' \
    "\"InstallLocation\"=\"$escaped_target\"" \
    "\"UninstallString\"=\"\\\"$escaped_target\\\\uninstall.exe\\\"\"" \
    "\"QuietUninstallString\"=\"\\\"$escaped_target\\\\uninstall.exe\\\" /S\""; do
    grep -qxF "$line" <<<"$values" || fail "the uninstall entry lacks $line: $values"
done

# The Start-menu entry: a shortcut to the installed downloader.
programs_menu=$("$wine" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
programs_menu=$("$wine" winepath -u "$programs_menu\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
shortcut="$programs_menu/《Korvath》下载器.lnk"
if [ "$with_downloader" = 1 ]; then
    [ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
    python3 - "$shortcut" "$windows_target\\korvath-downloader.exe" <<'EOF' ||
import sys
data = open(sys.argv[1], "rb").read()
target = sys.argv[2]
sys.exit(0 if data[:4] == b"L\0\0\0" and (target.encode("utf-16-le") in data or
                                           target.encode("latin-1", "replace") in data) else 1)
EOF
        fail "the Start-menu entry does not lead to the installed downloader"
fi

# The uninstaller runs from a copy of itself in the temporary folder; it is
# done when the installed folder is gone.
"$wine" "$target/uninstall.exe" /S || fail "the silent uninstall ended with $?"
for _ in $(seq 300); do
    [ -e "$target" ] || break
    sleep 0.2
done
[ ! -e "$target" ] || fail "the uninstaller left $(cd "$target" && find . | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
! entry >/dev/null || fail "the uninstaller left the uninstall entry"
echo "installed, checked and uninstalled: ${programs[*]}"
