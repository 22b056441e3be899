#!/usr/bin/python3
"""korvath-manifest create against md5sum over the same files, hot cache.

    bench_manifest.py --tool PATH --work DIR [--repeats N]

Makes the 1 GiB benchmark client in DIR with bench/make_client.py, reads it
once so that it sits in the page cache, then runs every case REPEATS times in
rotating order (so that a noisy moment hits all cases alike). Prints for each
case the median wall time, its throughput, the median CPU time (user + system)
and the speed relative to md5sum: the median over the repeats of md5sum's wall
time divided by the case's, both from the same repeat. Cores are pinned with
taskset from the ones this process may use.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import make_client  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30


def pinned(cores, command):
    return ["taskset", "-c", ",".join(str(c) for c in cores)] + command


def run(command):
    """Wall seconds and CPU seconds (user + system) of one run."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(command))
    return seconds, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    client = os.path.join(args.work, "client")
    print("Making the 1 GiB client (16 files, 1 MiB pieces)...", flush=True)
    make_client.make_client(client, GIB, MIB, 16)
    files = sorted(os.path.join(root, name)
                   for root, _, names in os.walk(client) for name in names)
    for _ in range(2):
        for path in files:
            with open(path, "rb") as f:
                while f.read(8 * MIB):
                    pass

    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 4:
        sys.exit("needs at least 4 usable cores")
    one, four = cores[:1], cores[:4]
    output = os.path.join(args.work, "Current.txt")
    create = [args.tool, "create", client, "--base-url", "http://127.0.0.1/client",
              "-o", output]
    cases = [
        ("md5sum, 1 core", pinned(one, ["md5sum"] + files)),
        ("korvath-manifest create, 1 core", pinned(one, create)),
        ("korvath-manifest create, 4 cores", pinned(four, create)),
        ("korvath-manifest create, %d cores" % len(cores), create),
    ]
    walls = {name: [] for name, _ in cases}
    cpus = {name: [] for name, _ in cases}
    for repeat in range(args.repeats):
        order = cases[repeat % len(cases):] + cases[:repeat % len(cases)]
        for name, command in order:
            wall, cpu = run(command)
            walls[name].append(wall)
            cpus[name].append(cpu)
        print("run %d of %d done" % (repeat + 1, args.repeats), flush=True)

    baseline = walls[cases[0][0]]
    print()
    print("| case | median s | MiB/s | CPU s | x md5sum (1 core) | runs (s) |")
    print("| --- | ---: | ---: | ---: | ---: | --- |")
    for name, _ in cases:
        median = statistics.median(walls[name])
        ratio = statistics.median(b / t for b, t in zip(baseline, walls[name]))
        print("| %s | %.3f | %.0f | %.2f | %.2f | %s |" % (
            name, median, GIB / MIB / median, statistics.median(cpus[name]), ratio,
            " ".join("%.2f" % t for t in walls[name])))


if __name__ == "__main__":
    main()
