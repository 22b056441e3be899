#!/usr/bin/python3
"""Bytes passed to write() per byte of a fresh client, for run_job.

    measure_writes.py --tool KORVATH_MANIFEST RUN_JOB [RUN_JOB...] [--mib N]
                      [--piece-kib K] [--repeats R]

Generates a client of N MiB (16 files, K KiB pieces) with bench/make_client.py
and its manifest with the publisher's tool KORVATH_MANIFEST, serves it with
nginx on 127.0.0.1 (the benchmark's configuration), runs each
RUN_JOB (for example a build of this tree beside one of an older commit) into
an empty folder, in turn, R rounds, and prints per run the wchar of
/proc/PID/io (read after the process has ended, before it is reaped) divided
by the client's size. 1.0 means every byte reached write() once.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench.clients import Client, fresh_folder, same_tree  # noqa: E402
from bench.common import FILE_COUNT  # noqa: E402
from bench.servers import Nginx  # noqa: E402

MIB = 1 << 20


def io_figures(pid):
    figures = {}
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            key, value = line.split(":")
            figures[key] = int(value)
    return figures


def run_counted(cmd):
    """Runs cmd to its end; returns its exit code and its /proc/PID/io figures."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    # Wait without reaping: the zombie still carries the whole process's counters.
    os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
    figures = io_figures(proc.pid)
    return proc.wait(), figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("run_jobs", nargs="+", metavar="RUN_JOB")
    parser.add_argument("--tool", required=True, metavar="KORVATH_MANIFEST")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--piece-kib", type=int, default=1024)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="korvath-writes.")
    os.chmod(work, 0o755)  # nginx's worker runs unprivileged when started as root
    nginx = Nginx(os.path.join(work, "nginx"), os.path.join(work, "www"))
    try:
        client = Client("w", args.mib * MIB, args.piece_kib << 10, "", work,
                              os.path.abspath(args.tool))
        client.generate()
        nginx.start()
        client.write_manifests(nginx)
        print("client: %d MiB in %d KiB pieces, %d files" %
              (args.mib, args.piece_kib, FILE_COUNT))
        for i in range(args.repeats):
            for run_job in args.run_jobs:
                folder = os.path.join(work, "save")
                fresh_folder(folder)
                code, io = run_counted([run_job, client.manifest_url, folder, "300"])
                if code != 0 or not same_tree(client, folder):
                    raise SystemExit("%s did not complete (exit %d)" % (run_job, code))
                print("round %d, %s: wchar %d bytes = %.3f x the client" %
                      (i + 1, run_job, io["wchar"], io["wchar"] / client.total))
    finally:
        nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
