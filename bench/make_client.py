#!/usr/bin/python3
"""Generates a client of random data and the body of its manifest.

    make_client.py ROOT TOTAL_BYTES PIECE_BYTES FILE_COUNT BODY_FILE

Writes FILE_COUNT files of TOTAL_BYTES / FILE_COUNT bytes under ROOT (as
ROOT/Data/Paks/pakNN.pak) and writes to BODY_FILE everything of the manifest
after its first line: "<digest>,<count>" and one line per file, lines ended by
CRLF. The first line (the base URL) is not covered by the digest, so the
caller prepends it once the server's address is known (see manifest_text).
"""

import concurrent.futures
import hashlib
import os
import sys

BLOCK = 8 << 20


def file_names(count):
    return ["\\Data\\Paks\\pak%02d.pak" % i for i in range(count)]


def local_path(root, name):
    return os.path.join(root, name.lstrip("\\").replace("\\", "/"))


def write_file(path, size, piece):
    """Writes size random bytes to path; returns the uppercase MD5 of each piece."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    digests = []
    md5 = hashlib.md5()
    in_piece = 0
    left = size
    with open(path, "wb") as out:
        while left:
            block = os.urandom(min(BLOCK, left))
            left -= len(block)
            out.write(block)
            view = memoryview(block)
            while view:
                take = min(piece - in_piece, len(view))
                md5.update(view[:take])
                in_piece += take
                view = view[take:]
                if in_piece == piece:
                    digests.append(md5.hexdigest().upper())
                    md5 = hashlib.md5()
                    in_piece = 0
    if in_piece:
        digests.append(md5.hexdigest().upper())
    return digests


def make_client(root, total, piece, count):
    """Writes the files; returns [(name, size, [(piece size, digest)...])...]."""
    size = total // count
    names = file_names(count)
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(count, os.cpu_count() or 1)) as pool:
        jobs = [pool.submit(write_file, local_path(root, n), size, piece) for n in names]
        records = []
        for name, job in zip(names, jobs):
            digests = job.result()
            sizes = [piece] * (size // piece) + ([size % piece] if size % piece else [])
            records.append((name, size, list(zip(sizes, digests))))
    return records


def manifest_body(records):
    """Line 2 onwards: the digest covers everything from the comma after it."""
    lines = [",%d\r\n" % len(records)]
    for name, _size, pieces in records:
        fields = [name, str(len(pieces))]
        for piece_size, digest in pieces:
            fields += [str(piece_size), digest]
        lines.append(",".join(fields) + "\r\n")
    covered = "".join(lines).encode("utf-8")
    return hashlib.md5(covered).hexdigest().upper().encode("ascii") + covered


def manifest_text(base_url, body):
    return base_url.encode("utf-8") + b"\r\n" + body


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    root, total, piece, count, body_file = argv[1], int(argv[2]), int(argv[3]), int(argv[4]), argv[5]
    records = make_client(root, total, piece, count)
    with open(body_file, "wb") as out:
        out.write(manifest_body(records))


if __name__ == "__main__":
    main(sys.argv)
