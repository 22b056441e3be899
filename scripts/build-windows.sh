#!/usr/bin/env bash
# Cross-builds korvath-downloader with its windows, the engine, run_job,
# korvath-manifest and their tests for 64-bit Windows on Debian 12: mingw-w64
# (the -posix g++), and OpenSSL, curl (Schannel TLS), nghttp2 and zlib built
# static from Debian's source packages into build/windows/deps. The libraries
# are built once; a stamp per library says it is there. Extra arguments go to
# cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
deps=$out/deps
sources=$out/sources
jobs=${KORVATH_JOBS:-6}
triple=x86_64-w64-mingw32

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev mingw-w64-tools wine64 wine libfmt-dev googletest
          dpkg-dev cmake ninja-build make perl nginx-light imagemagick nsis osslsigncode
          xvfb xauth xdotool x11-utils openbox)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$deps" "$sources"

# Debian's source packages through an apt state of our own: the machine's apt
# configuration and lists stay as they are.
apt_state=$out/apt
apt_options=(-o Dir::Etc::SourceList="$apt_state/debian.sources"
             -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$apt_state/lists"
             -o Dir::Cache="$apt_state/cache"
             -o APT::Sandbox::User=root)
fetched_lists=0
fetch_source() {
    local package=$1
    if [ -n "$(find "$sources" -maxdepth 1 -type d -name "$package-[0-9]*" -print -quit)" ]; then
        return
    fi
    if [ "$fetched_lists" -eq 0 ]; then
        mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
        # The machine's own Debian mirror, from its deb822 or one-line sources.
        local mirror
        mirror=$(grep -rhoE '^URIs: *http[^ ]*/debian/?$' /etc/apt/sources.list.d/ 2>/dev/null |
                 head -1 | sed 's/^URIs: *//')
        if [ -z "$mirror" ]; then
            mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
                     grep -oE '^deb +(\[[^]]*\] +)?http[^ ]*/debian/? ' | head -1 | awk '{print $NF}')
        fi
        if [ -z "$mirror" ]; then
            echo "build-windows.sh: no Debian mirror in /etc/apt/sources.list(.d) to fetch sources from" >&2
            exit 1
        fi
        cat > "$apt_state/debian.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        apt-get "${apt_options[@]}" update
        fetched_lists=1
    fi
    (cd "$sources" && apt-get "${apt_options[@]}" source "$package")
}

source_dir() {
    find "$sources" -maxdepth 1 -type d -name "$1-[0-9]*" | sort | tail -1
}

cross_cmake=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps"
             -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKORVATH_WINDOWS_DEPS="$deps"
             -DCMAKE_C_FLAGS="-D_WIN32_WINNT=0x0A00")

if [ ! -f "$deps/stamp-openssl" ]; then
    fetch_source openssl
    dir=$(source_dir openssl)
    build=$out/build-openssl
    rm -rf "$build" && cp -a "$dir" "$build"
    (cd "$build" &&
     ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$triple- \
         CC=gcc-posix --prefix="$deps" --libdir=lib &&
     make -j"$jobs" build_libs && make install_dev) > "$out/openssl.log" 2>&1 ||
        { tail -30 "$out/openssl.log"; exit 1; }
    touch "$deps/stamp-openssl"
fi

if [ ! -f "$deps/stamp-zlib" ]; then
    fetch_source zlib
    dir=$(source_dir zlib)
    rm -rf "$out/build-zlib"
    (cmake -S "$dir" -B "$out/build-zlib" "${cross_cmake[@]}" &&
     cmake --build "$out/build-zlib" -j"$jobs" --target zlibstatic &&
     install -D -m 644 "$out/build-zlib/libzlibstatic.a" "$deps/lib/libz.a" &&
     install -m 644 "$dir/zlib.h" "$out/build-zlib/zconf.h" "$deps/include/") \
        > "$out/zlib.log" 2>&1 || { tail -30 "$out/zlib.log"; exit 1; }
    touch "$deps/stamp-zlib"
fi

if [ ! -f "$deps/stamp-nghttp2" ]; then
    fetch_source nghttp2
    dir=$(source_dir nghttp2)
    rm -rf "$out/build-nghttp2"
    # clock_gettime of winpthreads and GetTickCount64 together leave a helper undefined.
    (cmake -S "$dir" -B "$out/build-nghttp2" "${cross_cmake[@]}" -DENABLE_LIB_ONLY=ON \
         -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DBUILD_TESTING=OFF \
         -DENABLE_PYTHON_BINDINGS=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
         -DHAVE_CLOCK_GETTIME= &&
     cmake --build "$out/build-nghttp2" -j"$jobs" && cmake --install "$out/build-nghttp2") \
        > "$out/nghttp2.log" 2>&1 || { tail -30 "$out/nghttp2.log"; exit 1; }
    touch "$deps/stamp-nghttp2"
fi

if [ ! -f "$deps/stamp-curl" ]; then
    fetch_source curl
    dir=$(source_dir curl)
    rm -rf "$out/build-curl"
    (cmake -S "$dir" -B "$out/build-curl" "${cross_cmake[@]}" \
         -DCMAKE_C_FLAGS="-D_WIN32_WINNT=0x0A00 -DNGHTTP2_STATICLIB" \
         -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
         -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
         -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$deps/include" \
         -DNGHTTP2_LIBRARY="$deps/lib/libnghttp2.a" \
         -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
         -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON \
         -DENABLE_UNIX_SOCKETS=OFF &&
     cmake --build "$out/build-curl" -j"$jobs" && cmake --install "$out/build-curl") \
        > "$out/curl.log" 2>&1 || { tail -30 "$out/curl.log"; exit 1; }
    touch "$deps/stamp-curl"
fi

# GoogleTest from the sources Debian's googletest package ships.
if [ ! -f "$deps/stamp-googletest" ]; then
    rm -rf "$out/build-googletest"
    (cmake -S /usr/src/googletest -B "$out/build-googletest" "${cross_cmake[@]}" \
         -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF &&
     cmake --build "$out/build-googletest" -j"$jobs" && cmake --install "$out/build-googletest") \
        > "$out/googletest.log" 2>&1 || { tail -30 "$out/googletest.log"; exit 1; }
    touch "$deps/stamp-googletest"
fi

# The tests' servers: cpp-httplib's whole header from its source (Debian's
# binary package splits it into a header and a Linux library).
if [ ! -f "$deps/stamp-cpp-httplib" ]; then
    fetch_source cpp-httplib
    install -D -m 644 "$(source_dir cpp-httplib)/httplib.h" "$deps/include/httplib.h"
    touch "$deps/stamp-cpp-httplib"
fi

cmake -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKORVATH_WINDOWS_DEPS="$deps" \
    -DKORVATH_WERROR=ON "$@"
cmake --build "$out/build" -j"$jobs"
