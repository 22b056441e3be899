#!/usr/bin/env bash
# Runs the downloader against a local demo server: nginx on 127.0.0.1 serves a
# 208 MiB client (at a limited rate, so the progress can be watched), its
# signed installer, its signed manifest and a news banner. Everything stays in
# build/demo. A small stand-in takes the installer's place: the desktop's
# opener starts it for the downloaded ZELK_Installer.exe, and it notes that it
# was started.
# Without a display the window runs under Xvfb and the demo plays the player:
# it opens the path dialog, starts, pauses, continues and starts the install,
# with one screenshot of each state in build/demo/shots.
#
#   scripts/demo.sh [--https]
#
# --https serves everything over TLS (HTTP/2) with a certificate of a
# throwaway authority that only this run's downloader trusts.
#
# Environment (all optional): DEMO_PROGRAM a built korvath-downloader to run
# instead of building one, DEMO_TOOL likewise for korvath-manifest, DEMO_DIR
# instead of build/demo, DEMO_RATE the client's rate (default 6m, shared by the
# downloader's connections), DEMO_DIVISOR to make the client that many times
# smaller.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo_steps.sh
program_name=korvath-downloader

scheme=http
while [ $# -gt 0 ]; do
    case "$1" in
        --https) scheme=https; shift ;;
        *) echo "usage: scripts/demo.sh [--https]" >&2; exit 64 ;;
    esac
done

scripts/setup-debian.sh
program=${DEMO_PROGRAM:-}
tool=${DEMO_TOOL:-}
targets=()
[ -n "$program" ] || targets+=(korvath-downloader)
[ -n "$tool" ] || targets+=(korvath-manifest)
if [ ${#targets[@]} -gt 0 ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/release --target "${targets[@]}"
fi
program=${program:-$PWD/build/release/bin/korvath-downloader}
tool=${tool:-$PWD/build/release/bin/korvath-manifest}

demo=${DEMO_DIR:-$PWD/build/demo}
rm -rf "$demo"
mkdir -p "$demo/home" "$demo/logs" "$demo/shots"
demo=$(realpath "$demo")
port=$(free_port)
server="$scheme://127.0.0.1:$port"
echo "Making the demo client..."
python3 scripts/demo_client.py "$demo" "${DEMO_DIVISOR:-1}"

# The publisher's side: the manifest of the client folder, signed with a key
# pair made for this run. The private key stays outside the served tree.
manifest="$demo/site/v_std/Installer_Manifest/Current.txt"
mkdir -p "$(dirname "$manifest")"
"$tool" create "$demo/site/client" --base-url "$server/client" -o "$manifest"
"$tool" keygen -o "$demo/keys/publisher.pem"
"$tool" sign "$manifest" --key "$demo/keys/publisher.pem"
pieces=$("$tool" show "$manifest" | sed -nE 's/^[0-9]+ files?, ([0-9]+) pieces?, .*/\1/p')
[ -n "$pieces" ] || { echo "demo: korvath-manifest show gave no piece count" >&2; exit 1; }

# nginx limits each request; the downloader keeps KORVATH_CONNECTIONS pieces
# on their way at once, one piece per request, so each gets its share of the
# whole rate.
export KORVATH_CONNECTIONS=${KORVATH_CONNECTIONS:-4}
export KORVATH_LONGEST_RANGE=1
request_rate=$(request_rate "${DEMO_RATE:-6m}" "$KORVATH_CONNECTIONS")

# Over https: a throwaway authority and a certificate it signs for this
# server, both valid for two days. Its keys stay outside the served tree.
tls_options=()
if [ "$scheme" = https ]; then
    echo "Making a throwaway certificate authority and the server's certificate..."
    tls="$demo/tls"
    mkdir -p "$tls"
    key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${key[@]}" -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 2 \
        -subj "/CN=Korvath Demo TLS CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req "${key[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" \
        -subj "/CN=127.0.0.1" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
        -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null
    tls_options=(--tls "$tls/server.crt" "$tls/server.key")
fi

# The pieces log tells which client pieces were answered in full.
scripts/nginx_conf.py --port "$port" --root "$demo/site" --logs "$demo/logs" --keep-user \
    --web-types --access-log "$demo/logs/access.log" --access-log "$demo/logs/pieces.log:pieces" \
    --client-rate "$request_rate" "${tls_options[@]}" -o "$demo/nginx.conf"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

nginx -p "$demo" -c "$demo/nginx.conf" &
pids+=($!)

export KORVATH_MANIFEST_URL="$server/v_std/Installer_Manifest/Current.txt"
export KORVATH_BANNER_URL="$server/zelk/downloader/v1/banner.html"
# The manifest's signature is checked with the key made above.
export KORVATH_MANIFEST_KEY="$demo/keys/publisher.pub.pem"

# Signing: demo_client.py signs the installer as the demo publisher; the
# downloader trusts only the demo CA for it.
export KORVATH_TRUST_CA="$demo/demo-ca.crt"
# Only the demo publisher's certificate may sign the installer.
KORVATH_PUBLISHER_SHA256=$(openssl x509 -in "$demo/keys/sign.crt" -noout -fingerprint -sha256 | cut -d= -f2)
export KORVATH_PUBLISHER_SHA256

# The demo's remembered folder, its default save folder and its desktop
# settings stay in build/demo.
export HOME="$demo/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME

# The throwaway authority is trusted by this run alone: the engine takes the
# bundle that SSL_CERT_FILE names (CURL_CA_BUNDLE and SSL_CERT_DIR, which
# would win or add the system's, are cleared), and the web engine reads the
# certificate database in the demo's home.
if [ "$scheme" = https ]; then
    export SSL_CERT_FILE="$tls/ca.crt"
    unset CURL_CA_BUNDLE SSL_CERT_DIR
    nssdb="$HOME/.pki/nssdb"
    mkdir -p "$nssdb"
    certutil -d "sql:$nssdb" -N --empty-password
    certutil -d "sql:$nssdb" -A -t "C,," -n "Korvath Demo TLS CA" -i "$tls/ca.crt"
fi

# The installer's stand-in, registered as the desktop's default opener of the
# installer's file types, as xdg-open looks them up.
started="$demo/logs/installer-started"
mkdir -p "$demo/bin"
standin="$demo/bin/korvath-demo-installer"
cat > "$standin" <<STANDIN
#!/bin/sh
# Stands in for the game's installer: notes what it was started for and from
# where, and shows that it runs for a few seconds.
{ printf '%s\n' "\$1"; pwd; } > "$started"
xmessage -center -timeout 8 "ZELK_Installer.exe started (the demo's stand-in for the game's installer)" \
    >/dev/null 2>&1 &
STANDIN
chmod +x "$standin"
# xdg-open takes the command up to the first blank, quotes and all; a folder
# with blanks in its path reaches the stand-in through PATH instead.
exec_line="$standin"
if [[ "$standin" =~ [[:space:]] ]]; then
    exec_line=korvath-demo-installer
    export PATH="$demo/bin:$PATH"
fi
installer_types="application/vnd.microsoft.portable-executable application/x-ms-dos-executable application/x-msdownload application/x-dosexec application/x-msdos-program"
mkdir -p "$HOME/.local/share/applications" "$HOME/.config"
cat > "$HOME/.local/share/applications/korvath-demo-installer.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Korvath installer (demo stand-in)
Exec=$exec_line %f
NoDisplay=true
MimeType=$(printf '%s;' $installer_types)
DESKTOP
{
    echo "[Default Applications]"
    for type in $installer_types; do
        echo "$type=korvath-demo-installer.desktop"
    done
} > "$HOME/.config/mimeapps.list"

if [ -n "${DISPLAY:-}" ]; then
    echo "Demo server at $server; the downloader proposes $HOME/Korvath客户端."
    code=0
    "$program" || code=$?
    report "$code"
    exit 0
fi

echo "No display: running under Xvfb, screenshots in $demo/shots"
start_demo_display
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
"$program" >"$demo/logs/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
# The program's windows are found by its process: its title cannot be matched
# under every locale, and its panes and dialogs are windows of the same
# process.
program_search=(--pid "$program_pid")

window=""
wait_until 30 window_of_size 628x364 >/dev/null || fail "the window did not appear"
window=$(window_of_size 628x364)
sleep 3 # the banner and the path field load
shot 01-ready

click "$window" 405 248 # change location
wait_until 20 window_of_size 508x164 >/dev/null || fail "the path dialog did not appear"
dialog=$(window_of_size 508x164)
sleep 2
shot 02-path-dialog
click "$dialog" 448 131 # confirm
wait_until 20 dialog_closed || fail "the path dialog did not close"
sleep 0.5

play_download "$pieces"
