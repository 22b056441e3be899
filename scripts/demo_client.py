#!/usr/bin/python3
"""Makes the demo server's content: a small client, its installer and a banner.

    demo_client.py DEMO_FOLDER [DIVISOR] [--installer PROGRAM]

Writes the served tree DEMO_FOLDER/site: client/... (random files and
ZELK_Installer.exe, a tiny program signed by a demo publisher) and
zelk/downloader/v1/banner.html. The manifest is the publisher's tool's work
(demo.sh runs it). The demo CA that the installer's signature verifies against
is DEMO_FOLDER/demo-ca.crt; the keys and the publisher's certificate
(DEMO_FOLDER/keys/sign.crt, whose fingerprint the demo pins) stay in
DEMO_FOLDER/keys, outside the served tree. DIVISOR (default 1) makes every
large file that many times smaller. --installer signs PROGRAM as the installer
instead of the tiny program (the Windows demo's stand-in, which runs).
"""

import os
import struct
import subprocess
import sys

LARGE = 1 << 20  # files of this size or more shrink by the divisor
FILES = [
    ("\\Binaries\\Korvath.exe", 24 << 20),
    ("\\Data\\Paks\\世界.pak", 96 << 20),
    ("\\Data\\Paks\\角色 #1.pak", 48 << 20),
    ("\\Data\\Movies\\intro.bik", 40 << 20),
    ("\\Readme.txt", 3000),
]

BANNER = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Korvath</title>
<style>
body { margin: 0; height: 184px; overflow: hidden; font-family: sans-serif; color: #f0e6d2;
       background: linear-gradient(120deg, #1d2a3a 0%, #30243f 55%, #4a2a1f 100%); }
h1 { margin: 28px 0 6px 28px; font-size: 26px; color: #f3c969; letter-spacing: 2px; }
p { margin: 0 28px; font-size: 14px; line-height: 22px; color: #d9d2c3; }
a { color: #f3c969; }
</style></head>
<body><h1>新版本上线</h1>
<p>全新地图“世界之脊”与角色“行者”现已开放。</p>
<p>下载完成后点击“开始安装”。<a href="#news">查看更新公告</a></p></body></html>
"""


def tiny_program():
    image = bytearray(0x400)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", image, 0x44, 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    opt = 0x58
    struct.pack_into("<HBBIIIIII", image, opt, 0x10B, 1, 0, 0x200, 0, 0, 0x1000, 0x1000, 0x1000)
    struct.pack_into("<IIIHHHHHHIIIIHHIIIIII", image, opt + 28, 0x400000, 0x1000, 0x200,
                     4, 0, 0, 0, 4, 0, 0, 0x2000, 0x200, 0, 2, 0,
                     0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    struct.pack_into("<8sIIIIIIHHI", image, opt + 0xE0, b".text", 0x1000, 0x1000, 0x200,
                     0x200, 0, 0, 0, 0, 0x60000020)
    image[0x200] = 0xC3
    return bytes(image)


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def signed_installer(demo, client, program=None):
    keys = os.path.join(demo, "keys")
    os.makedirs(keys, exist_ok=True)
    with open(os.path.join(keys, "plain.exe"), "wb") as out:
        if program:
            with open(program, "rb") as source:
                out.write(source.read())
        else:
            out.write(tiny_program())
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
        "-out", "../demo-ca.crt", "-days", "30", "-subj", "/CN=Korvath Demo CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign", cwd=keys)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "sign.key",
        "-out", "sign.csr", "-subj", "/CN=Korvath Demo Publisher", cwd=keys)
    with open(os.path.join(keys, "ext.cnf"), "w") as out:
        out.write("keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    run("openssl", "x509", "-req", "-in", "sign.csr", "-CA", "../demo-ca.crt", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "sign.crt", "-days", "30", "-extfile", "ext.cnf", cwd=keys)
    run("osslsigncode", "sign", "-h", "sha256", "-certs", "sign.crt", "-key", "sign.key", "-in", "plain.exe",
        "-out", os.path.join(client, "ZELK_Installer.exe"), cwd=keys)


def main():
    arguments = sys.argv[1:]
    installer = None
    if "--installer" in arguments:
        at = arguments.index("--installer")
        installer = arguments[at + 1]
        del arguments[at:at + 2]
    demo = arguments[0]
    divisor = int(arguments[1]) if len(arguments) > 1 else 1
    site = os.path.join(demo, "site")
    client = os.path.join(site, "client")
    os.makedirs(client, exist_ok=True)
    for name, size in FILES:
        if size >= LARGE:
            size //= divisor
        path = os.path.join(client, *name.split("\\")[1:])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
    signed_installer(demo, client, installer)
    banner_folder = os.path.join(site, "zelk", "downloader", "v1")
    os.makedirs(banner_folder, exist_ok=True)
    with open(os.path.join(banner_folder, "banner.html"), "w", encoding="utf-8") as out:
        out.write(BANNER)


if __name__ == "__main__":
    main()
