"""korvath-manifest create over a client against md5sum over its files, on
one core, four cores and every core; and over the 4 GiB client on every core."""

import os

from . import make_client
from .check import LARGE_LABEL, LARGE_TOTAL, large_client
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
    out["large"] = case_manifest_tool_large(args, client)
    return out


def case_manifest_tool_large(args, served):
    """korvath-manifest create over the 4 GiB client on every core this
    process may use (the tool takes at most 8 threads), hot cache, side by side
    with md5sum over the same files in each round."""
    client = large_client(args, served)
    paths = client.paths()
    read_all(paths)
    output = os.path.join(args.work, "manifest-large.txt")
    create = [args.manifest_tool, "create", client.root, "--base-url", "http://127.0.0.1/c",
              "--piece-size", str(client.piece), "-o", output]
    tool, md5sum = [], []
    for _ in range(args.repeats):
        r = run_timed(create)
        require(r.returncode == 0, "create failed: " + r.output)
        tool.append(r.seconds)
        r = run_timed(["md5sum"] + paths)
        require(r.returncode == 0, "md5sum failed: " + r.output)
        md5sum.append(r.seconds)
    os.unlink(output)
    return {"seconds": median(tool), "md5sum": median(md5sum),
            "ratio": median(m / t for m, t in zip(md5sum, tool))}


def large_create_rows(t, large, mibs, verdict):
    """The row of case_manifest_tool_large."""
    ours = mibs(LARGE_TOTAL, large["seconds"])
    t.add("korvath-manifest create, hot cache, %s, every core: MiB/s vs md5sum" % LARGE_LABEL,
          "%.0f" % ours, "%.0f" % mibs(LARGE_TOTAL, large["md5sum"]), "%.2f" % large["ratio"],
          ">= 3584 MiB/s on 8 threads: " + verdict(ours >= 3584))
