"""Benchmark clients: files of random data, their manifests made by the
publisher's tool, and the manifests read back.

    make_client(root, total, count)   writes the files
    create_manifest(tool, folder, base_url, piece, path)
                                      runs korvath-manifest create
    read_manifest(path)               the file records of a manifest

The client is count files of total / count bytes under root, as
root/Data/Paks/pakNN.pak.
"""

import concurrent.futures
import os
import subprocess

BLOCK = 8 << 20


def file_names(count):
    return ["\\Data\\Paks\\pak%02d.pak" % i for i in range(count)]


def local_path(root, name):
    return os.path.join(root, *name.split("\\")[1:])


def write_file(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left:
            block = os.urandom(min(BLOCK, left))
            out.write(block)
            left -= len(block)


def make_client(root, total, count):
    """Writes the files in parallel; returns their manifest names."""
    names = file_names(count)
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(count, os.cpu_count() or 1)) as pool:
        for job in [pool.submit(write_file, local_path(root, n), total // count) for n in names]:
            job.result()
    return names


def create_manifest(tool, folder, base_url, piece, path):
    """The manifest of folder, as a publisher makes it, written to path."""
    run = subprocess.run([tool, "create", folder, "--base-url", base_url, "--piece-size", str(piece),
                          "-o", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise SystemExit("korvath-manifest create failed: " + run.stderr)


def read_manifest(path):
    """[(name, size, [(piece size, digest)...])...] in the manifest's order."""
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\r\n")
    count = int(lines[1].split(",")[1])
    records = []
    for line in lines[2:2 + count]:
        fields = line.split(",")
        pieces = [(int(fields[i]), fields[i + 1]) for i in range(2, len(fields), 2)]
        if len(pieces) != int(fields[1]):
            raise SystemExit("%s: a file line does not hold its piece count: %s" % (path, line))
        records.append((fields[0], sum(size for size, _digest in pieces), pieces))
    return records
