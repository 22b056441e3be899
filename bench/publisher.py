"""korvath-manifest create over a client against md5sum over its files, on
one core, four cores and every core."""

import os

from . import make_client
from .clients import read_all
from .common import median, require, run_timed


def pinned(cores, command):
    return ["taskset", "-c", ",".join(str(c) for c in cores)] + command


def case_manifest_tool(args, client):
    """korvath-manifest create over the client against md5sum over its files,
    hot cache: md5sum and the tool pinned to one core, the tool on four cores
    and on every core this process may use. Each repeat runs the cases in a
    rotated order, so that a noisy moment hits them alike; a case's speed is
    the median over the repeats of md5sum's time over its own in that repeat."""
    paths = client.paths(client.root)
    read_all(paths)
    cores = sorted(os.sched_getaffinity(0))
    output = os.path.join(args.work, "manifest-case.txt")
    create = [args.manifest_tool, "create", client.root, "--base-url", "http://127.0.0.1/c",
              "--piece-size", str(client.piece), "-o", output]
    cases = [("md5sum", pinned(cores[:1], ["md5sum"] + paths)),
             ("one", pinned(cores[:1], create))]
    if len(cores) >= 4:
        cases.append(("four", pinned(cores[:4], create)))
    cases.append(("every", create))
    walls = {key: [] for key, _cmd in cases}
    cpus = {key: [] for key, _cmd in cases}
    for i in range(args.repeats):
        turn = i % len(cases)
        for key, command in cases[turn:] + cases[:turn]:
            r = run_timed(command)
            require(r.returncode == 0, "%s case failed: %s" % (key, r.output))
            walls[key].append(r.seconds)
            cpus[key].append(r.cpu)
    require(make_client.read_manifest(output) == client.records,
            "the tool's manifest differs from the served one")
    os.unlink(output)
    out = {"cores": len(cores)}
    for key, _cmd in cases:
        out[key] = {"seconds": median(walls[key]), "cpu": median(cpus[key]),
                    "ratio": median(m / t for m, t in zip(walls["md5sum"], walls[key]))}
    return out
