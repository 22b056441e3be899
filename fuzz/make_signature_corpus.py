#!/usr/bin/env python3
"""Writes the seed corpus of signature_block_fuzz to fuzz/corpus/signature_block.

Each seed starts with the mode byte of the target (1: a program file, 0: a
signature in DER). Hand-made images cover the shapes of the certificate table;
one program is signed for real, with a throwaway key, by osslsigncode (needs
openssl and osslsigncode on PATH).
"""
import os
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "signature_block")
TABLE_AT = 0x400


def program(sixty_four=False, sections=1):
    """Headers and one code section, 1 KiB, no certificate table."""
    image = bytearray(TABLE_AT)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    coff = 0x44
    optional_size = 0xF0 if sixty_four else 0xE0
    struct.pack_into("<HH", image, coff, 0x8664 if sixty_four else 0x14C, sections)
    struct.pack_into("<HH", image, coff + 16, optional_size, 0x22 if sixty_four else 0x102)
    optional = coff + 20
    struct.pack_into("<H", image, optional, 0x20B if sixty_four else 0x10B)
    struct.pack_into("<III", image, optional + 4, 0x200, 0, 0)
    struct.pack_into("<II", image, optional + 16, 0x1000, 0x1000)
    if sixty_four:
        struct.pack_into("<Q", image, optional + 24, 0x140000000)
    else:
        struct.pack_into("<II", image, optional + 24, 0x1000, 0x400000)
    struct.pack_into("<II", image, optional + 32, 0x1000, 0x200)
    struct.pack_into("<H", image, optional + 40, 6 if sixty_four else 4)
    struct.pack_into("<H", image, optional + 48, 6 if sixty_four else 4)
    struct.pack_into("<II", image, optional + 56, 0x2000, 0x200)
    struct.pack_into("<H", image, optional + 68, 2)
    count = optional + (108 if sixty_four else 92)
    struct.pack_into("<I", image, count, 16)
    section = optional + optional_size
    image[section:section + 5] = b".text"
    struct.pack_into("<IIII", image, section + 8, 0x1000, 0x1000, 0x200, 0x200)
    struct.pack_into("<I", image, section + 36, 0x60000020)
    image[0x200] = 0xC3
    return image, count + 4 + 8 * 4


def der_sequence(size):
    body = bytes(0xA0 + i % 16 for i in range(size))
    if size < 0x80:
        return bytes([0x30, size]) + body
    return bytes([0x30, 0x82, size >> 8, size & 0xFF]) + body


def entry(der, revision=0x0200, kind=0x0002):
    data = struct.pack("<IHH", 8 + len(der), revision, kind) + der
    return data + bytes(-len(data) % 8)


def with_table(table, sixty_four=False):
    image, directory = program(sixty_four)
    struct.pack_into("<II", image, directory, TABLE_AT, len(table))
    return bytes(image) + table


def real_signed(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    plain = os.path.join(folder, "plain.exe")
    signed = os.path.join(folder, "signed.exe")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "3650", "-subj", "/CN=Korvath Fuzz Seed",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    with open(plain, "wb") as f:
        f.write(program()[0])
    subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs", cert, "-key", key,
                    "-in", plain, "-out", signed], check=True, capture_output=True)
    with open(signed, "rb") as f:
        return f.read()


def main():
    os.makedirs(OUT, exist_ok=True)
    der = der_sequence(0x1F5)
    short = der_sequence(0x16)
    plain, _ = program()
    seeds = {
        "padded_entry": b"\x01" + with_table(entry(der)),
        "sixty_four": b"\x01" + with_table(entry(short), True),
        "two_entries": b"\x01" + with_table(entry(der) + entry(short)),
        "padding_payload": b"\x01" + with_table(entry(der)[:-1] + b"P"),
        "unsigned": b"\x01" + bytes(plain),
    }
    with tempfile.TemporaryDirectory() as folder:
        signed = real_signed(folder)
    seeds["real_signed"] = b"\x01" + signed
    directory = struct.unpack_from("<I", signed, 0x3C)[0] + 24 + 96 + 4 * 8
    table, size = struct.unpack_from("<II", signed, directory)
    assert table + size == len(signed) and signed[table + 8:table + 10] == b"\x30\x82"
    der_end = table + 8 + 4 + struct.unpack_from(">H", signed, table + 10)[0]
    seeds["real_signature"] = b"\x00" + signed[table + 8:der_end]
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(seeds)} seeds to {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
