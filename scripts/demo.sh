#!/usr/bin/env bash
# Runs the downloader against a local demo server: nginx on 127.0.0.1 serves a
# 208 MiB client (at a limited rate, so the progress can be watched), its
# signed installer and a news banner. Everything stays in build/demo.
# Without a display the window runs under Xvfb: the start button is clicked
# and a screenshot is saved every few seconds to build/demo/shots.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target korvath-downloader

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/home" "$demo/logs" "$demo/shots"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "Making the demo client..."
python3 scripts/demo_client.py "$demo" "http://127.0.0.1:$port/client"

user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$demo/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $demo/logs/nginx.pid;
error_log $demo/logs/error.log;
events { worker_connections 64; }
http {
    access_log $demo/logs/access.log;
    client_body_temp_path $demo/logs;
    proxy_temp_path $demo/logs;
    fastcgi_temp_path $demo/logs;
    uwsgi_temp_path $demo/logs;
    scgi_temp_path $demo/logs;
    types { text/html html; text/plain txt; }
    default_type application/octet-stream;
    charset utf-8;
    server {
        listen 127.0.0.1:$port;
        root $demo/site;
        location /client/ { limit_rate 6m; }
    }
}
CONF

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

export KORVATH_MANIFEST_URL="http://127.0.0.1:$port/v_std/Installer_Manifest/Current.txt"
export KORVATH_BANNER_URL="http://127.0.0.1:$port/zelk/downloader/v1/banner.html"
export KORVATH_TRUST_CA="$demo/demo-ca.crt"
# Only the demo publisher's certificate may sign the installer.
KORVATH_PUBLISHER_SHA256=$(openssl x509 -in "$demo/keys/sign.crt" -noout -fingerprint -sha256 | cut -d= -f2)
export KORVATH_PUBLISHER_SHA256
# The demo's remembered folder and its default save folder stay in build/demo.
export HOME="$demo/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
# The desktop's opener hands the demo installer to a stand-in that notes it
# and says so, instead of a Windows program loader.
mkdir -p "$HOME/.local/share/applications" "$HOME/.config"
cat > "$demo/open-installer.sh" <<OPEN
#!/bin/sh
echo "opened \$1" >> "$demo/logs/installer.log"
xmessage -center "Demo: \${1##*/} was verified and started." >/dev/null 2>&1 &
OPEN
chmod +x "$demo/open-installer.sh"
printf '[Desktop Entry]\nType=Application\nName=Korvath demo installer\nExec=%s %%f\nMimeType=application/vnd.microsoft.portable-executable;application/x-ms-dos-executable;application/x-msdownload;\nNoDisplay=true\n' \
    "$demo/open-installer.sh" > "$HOME/.local/share/applications/korvath-demo-installer.desktop"
{
    echo "[Default Applications]"
    for type in application/vnd.microsoft.portable-executable application/x-ms-dos-executable \
        application/x-msdownload; do
        echo "$type=korvath-demo-installer.desktop"
    done
} > "$HOME/.config/mimeapps.list"

program=build/release/bin/korvath-downloader
if [ -n "${DISPLAY:-}" ]; then
    echo "Demo server on port $port; the downloader proposes $HOME/Korvath客户端."
    "$program" || echo "korvath-downloader ended with exit code $?"
    exit 0
fi

echo "No display: running under Xvfb, screenshots in $demo/shots"
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x600x24 -nolisten tcp >"$demo/logs/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 number <&"$displayfd"
export DISPLAY=":$number"
xcompmgr >/dev/null 2>&1 &
pids+=($!)
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
"$program" &
program_pid=$!
pids+=($program_pid)

window=""
for _ in $(seq 50); do
    window=$(xdotool search --name "下载器" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the window did not appear"; exit 1; }
sleep 3
shot() { import -window root "$demo/shots/$1.png"; echo "  $demo/shots/$1.png"; }
shot 01-ready
# The start button's middle, in window coordinates.
xdotool mousemove --window "$window" 533 247 click 1
expected=$(du -sb "$demo/site/client" | cut -f1)
for i in $(seq -w 2 30); do
    sleep "${DEMO_SHOT_SECONDS:-5}"
    shot "$i-downloading"
    have=$(du -sb "$HOME/Korvath客户端" 2>/dev/null | cut -f1 || echo 0)
    [ "${have:-0}" -ge "$expected" ] && break
done
sleep 2
shot 31-complete
# The same spot now holds the start-install button: the installer's signature
# is verified against the demo CA, then the desktop is asked to open it.
xdotool mousemove --window "$window" 533 247 click 1
sleep 3
shot 32-install
if kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
else
    wait "$program_pid" && code=0 || code=$?
    echo "korvath-downloader ended with exit code $code"
fi
echo "Downloaded:"
du -sh "$HOME/Korvath客户端" 2>/dev/null || true
