#!/usr/bin/env bash
# End to end under wine: korvath-manifest.exe makes the manifest of a client
# with Chinese names, spaces, deep folders and paths longer than 300
# characters (in the client folder too); run_job.exe downloads it from nginx on 127.0.0.1 into a save
# folder of 250 characters, and every file is compared with the client. Then
# a run over a slow link is killed part-way and a second run repairs the
# folder to the same files. Last, over TLS, a private authority named by
# CURL_CA_BUNDLE is trusted and another one is not.
#
#   wine_download_test.sh RUN_JOB_EXE KORVATH_MANIFEST_EXE
#
# Needs WINEPREFIX (scripts/test-windows.sh sets it); exit code 77 skips.
set -euo pipefail
run_job=$1
tool=$2
. "$(cd "$(dirname "$0")/../support/base" && pwd)/wine_tools.sh"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
# Every server is on this machine: a proxy of the environment (which a
# no_proxy of 127.0.0.1 alone does not keep from localhost) is not asked.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d "${TMPDIR:-/tmp}/korvath-wine-XXXXXX")
chmod 755 "$work" # nginx's workers may run as another user
nginx_pid=""
job_pid=""
cleanup() {
    [ -n "$job_pid" ] && kill -KILL "$job_pid" 2> /dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A path as the Windows programs take it: wine's drive Z: is the Unix root.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

site=$work/site
client=$site/client
mkdir -p "$site/v"
python3 - "$client" <<'EOF'
import os, random, sys
client = sys.argv[1]
random.seed(18)
deep = "/".join("层级%02d 文件夹" % i for i in range(14))
files = {
    "客户端 数据/存档 1/地图 (A).pak": 3 * 1024 * 1024 + 17,
    "Data/Sound Files/音乐 #1 & 2.ogg": 1536 * 1024,
    deep + "/最后 的 文件.bin": 200 * 1024 + 5,
    "long/" + "x" * 60 + "/" + "y" * 60 + "/tail 尾巴.dat": 700 * 1024,
    # Longer than 260 characters in the client folder itself.
    "long/" + "p" * 120 + "/" + "q" * 150 + "/past 260 过长.dat": 300 * 1024 + 9,
    "Readme 说明.txt": 1234,
    "empty file.txt": 0,
    "ZELK_Installer.exe": 2 * 1024 * 1024 + 333,
}
for name, size in files.items():
    path = os.path.join(client, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(random.randbytes(size))
EOF

# A private authority and a certificate for localhost under it, made natively.
tls=$work/tls
mkdir -p "$tls"
(cd "$tls" &&
 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key \
     -out other.pem -days 2 -subj /CN=Other-Wine-Test-CA &&
 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
     -out ca.pem -days 2 -subj /CN=Korvath-Wine-Test-CA &&
 openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
     -out server.csr -subj /CN=localhost &&
 printf 'subjectAltName=DNS:localhost\n' > server.ext &&
 openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
     -extfile server.ext -out server.pem) > "$work/tls.log" 2>&1 ||
    { cat "$work/tls.log"; echo "FAIL: the certificates could not be made" >&2; exit 1; }

# Free ports on 127.0.0.1 for nginx, which cannot be given port 0.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
tls_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx/nginx.pid;
daemon off;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$port;
        root $site;
        # The same client over a slow link, for the run that is killed.
        location /slow/ {
            alias $site/;
            limit_rate 400k;
            access_log $work/nginx/slow.log;
        }
    }
    # The same site over TLS, for the private authority of CURL_CA_BUNDLE.
    server {
        listen 127.0.0.1:$tls_port ssl;
        ssl_certificate $tls/server.pem;
        ssl_certificate_key $tls/server.key;
        root $site;
    }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2> /dev/null; then
        break
    fi
    sleep 0.05
done

# The manifests, made by the Windows tool under wine, in pieces of 64 KiB.
for kind in fast slow tls; do
    base=http://127.0.0.1:$port/client
    [ "$kind" = slow ] && base=http://127.0.0.1:$port/slow/client
    [ "$kind" = tls ] && base=https://localhost:$tls_port/client
    "$wine" "$tool" create "$(windows_path "$client")" --base-url "$base" --piece-size 64KiB \
        -o "$(windows_path "$site/v/$kind.txt")" > "$work/create.log" 2>&1 ||
        { cat "$work/create.log"; echo "FAIL: korvath-manifest.exe create" >&2; exit 1; }
    tail -1 "$work/create.log"
done

# A link in a client is refused, not followed. Wine shows a Unix link to a
# folder as a reparse point (one to a file it shows as the file).
linked=$work/linked
mkdir -p "$linked/real"
echo data > "$linked/real/a.txt"
ln -s real "$linked/folder link"
if "$wine" "$tool" create "$(windows_path "$linked")" --base-url http://127.0.0.1:$port/l \
        -o "$(windows_path "$work/linked.txt")" > "$work/linked.log" 2>&1 ||
    ! grep -q "folder link: is a symbolic link" "$work/linked.log"; then
    cat "$work/linked.log"
    echo "FAIL: korvath-manifest.exe did not refuse the folder link" >&2
    exit 1
fi

# A save folder of 250 characters as Windows writes it, with Chinese and spaces.
save_root="$work/保存 目录"
prefix=$(windows_path "$save_root/")
padding=$((250 - ${#prefix}))
if [ "$padding" -lt 1 ]; then
    echo "FAIL: the temporary folder's path is too long for the test" >&2
    exit 1
fi
save_name=$(printf 's%.0s' $(seq "$padding"))
compare() {
    python3 - "$client" "$1" <<'EOF'
import os, sys
client, save = sys.argv[1], sys.argv[2]
faults, compared, longest, longest_source = [], 0, 0, 0
expected = set()
for folder, _, names in os.walk(client):
    for name in names:
        source = os.path.join(folder, name)
        relative = os.path.relpath(source, client)
        target = os.path.join(save, relative)
        size = os.path.getsize(source)
        if size == 0:  # the downloader makes no file without pieces
            if os.path.exists(target) and os.path.getsize(target) != 0:
                faults.append(relative + ": not empty")
            continue
        expected.add(relative)
        longest = max(longest, len("Z:" + target))
        longest_source = max(longest_source, len("Z:" + source))
        if not os.path.isfile(target):
            faults.append(relative + ": missing")
        elif open(source, "rb").read() != open(target, "rb").read():
            faults.append(relative + ": differs")
        else:
            compared += 1
for folder, _, names in os.walk(save):
    for name in names:
        relative = os.path.relpath(os.path.join(folder, name), save)
        if relative not in expected and os.path.getsize(os.path.join(folder, name)) != 0:
            faults.append(relative + ": not in the client")
print("%d files identical, longest path %d characters (%d in the client)"
      % (compared, longest, longest_source))
for fault in faults:
    print("FAIL: " + fault)
sys.exit(1 if faults or longest < 300 or longest_source < 300 else 0)
EOF
}

# 1. A whole download.
save=$save_root/$save_name
out=$("$wine" "$run_job" "http://127.0.0.1:$port/v/fast.txt" "$(windows_path "$save")" 120 2>&1) || true
echo "$out" | tail -3
echo "$out" | grep -q 'phase 4 Complete' || { echo "FAIL: the download did not complete" >&2; exit 1; }
compare "$save"

# 2. Killed part-way over the slow link, then repaired by a second run.
save=$save_root/${save_name%?}k
# One piece per request, so that nginx's log counts the pieces that arrived.
KORVATH_CONNECTIONS=4 KORVATH_LONGEST_RANGE=1 \
    "$wine" "$run_job" "http://127.0.0.1:$port/v/slow.txt" "$(windows_path "$save")" 120 \
    > "$work/killed.log" 2>&1 &
job_pid=$!
# Killed once a dozen pieces have arrived (nginx logs each finished request).
for _ in $(seq 600); do
    [ "$(cat "$work/nginx/slow.log" 2> /dev/null | wc -l)" -ge 12 ] && break
    sleep 0.05
done
kill -KILL "$job_pid"
wait "$job_pid" 2> /dev/null || true
job_pid=""
if grep -q 'phase 4 Complete' "$work/killed.log"; then
    echo "FAIL: the slow run ended before it was killed" >&2
    exit 1
fi
echo "killed after $(wc -l < "$work/nginx/slow.log") pieces"
out=$("$wine" "$run_job" "http://127.0.0.1:$port/v/fast.txt" "$(windows_path "$save")" 120 2>&1) || true
echo "$out" | tail -1
echo "$out" | grep -q 'phase 4 Complete' || { echo "FAIL: the resumed run did not complete" >&2; exit 1; }
compare "$save"

# 3. Over TLS (Schannel) with CURL_CA_BUNDLE: refused under another
# authority, downloaded under the one that signed the server's certificate.
# (Without a bundle Schannel asks the Windows store, and wine's trusts any
# chain: that refusal shows only on a real Windows.)
save=$save_root/${save_name%??}t
url=https://localhost:$tls_port/v/tls.txt
# A refused server is no manifest: the job keeps trying to load the list
# until run_job's time limit pauses it, and names the cause once the attempts
# have failed for 10 s: the peer's certificate (curl 60).
out=$(env -u SSL_CERT_FILE -u SSL_CERT_DIR CURL_CA_BUNDLE="$(windows_path "$tls/other.pem")" \
      "$wine" "$run_job" "$url" "$(windows_path "$save")" 14 2>&1) || true
echo "$out" | tail -2
if ! echo "$out" | tail -1 | grep -q '"phase":1,' || echo "$out" | grep -q 'Downloading' ||
   ! echo "$out" | grep -q 'phase 1 LoadingList: no connection to the server (curl 60:'; then
    echo "$out"
    echo "FAIL: a server under another authority was trusted, or refused for another cause" >&2
    exit 1
fi
out=$(env -u SSL_CERT_FILE -u SSL_CERT_DIR CURL_CA_BUNDLE="$(windows_path "$tls/ca.pem")" \
      "$wine" "$run_job" "$url" "$(windows_path "$save")" 120 2>&1) || true
echo "$out" | tail -1
echo "$out" | grep -q 'phase 4 Complete' ||
    { echo "$out"; echo "FAIL: the download over TLS did not complete" >&2; exit 1; }
compare "$save"
