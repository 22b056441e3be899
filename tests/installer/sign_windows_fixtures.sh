#!/usr/bin/env bash
# Signs the Windows installer tests' programs on this machine, before they run
# under wine (which cannot run the signing tool):
#   sign_windows_fixtures.sh STAND_IN_EXE OUT_FOLDER
# OUT_FOLDER gets the demo's CA and publisher (demo-ca.crt, keys/), the demo's
# signed tiny installer (client/ZELK_Installer.exe), the stand-in signed by the
# publisher (stand-in-signed.exe) and unsigned (stand-in-plain.exe), and the
# publisher certificate's SHA-256 fingerprint (publisher.pin).
set -euo pipefail
stand_in=$1
out=$2
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
rm -rf "$out"
mkdir -p "$out/client"
python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import demo_client; demo_client.signed_installer(sys.argv[2], sys.argv[3])' \
    "$scripts" "$out" "$out/client"
cp "$stand_in" "$out/stand-in-plain.exe"
osslsigncode sign -h sha256 -certs "$out/keys/sign.crt" -key "$out/keys/sign.key" \
    -in "$stand_in" -out "$out/stand-in-signed.exe" > /dev/null
openssl x509 -in "$out/keys/sign.crt" -outform DER | sha256sum | cut -d' ' -f1 > "$out/publisher.pin"
