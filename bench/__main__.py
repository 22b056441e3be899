"""The benchmark's entry point: every case, then the report (see the package's
documentation)."""

import argparse
import datetime
import os
import shutil
import sys
import time

from . import common
from .check import case_check
from .clients import Client
from .common import (BIG_CLIENT, CLIENTS, LINEAR_CLIENTS, FAST_LINK, FILE_CLIENTS, GROUPS, LINKS, MIB,
                     SLOW_LINE, log)
from .files import case_files
from .jobs import case_resume
from .links import case_fast_link, case_link, case_slow_line
from .memory import case_memory
from .loopback import case_big, case_linear, case_curl_requests, case_download, case_repair, case_requests
from .publisher import case_manifest_tool
from .report import build_report, load_average, md5_speed
from .servers import Nginx


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run-job", required=True)
    parser.add_argument("--link-emulator", required=True)
    parser.add_argument("--manifest-tool", required=True)
    parser.add_argument("--resume-latency", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--baseline-run-job")
    parser.add_argument("--baseline-label", default="another revision")
    # The Windows build's run_job.exe, run under wine beside run_job.
    parser.add_argument("--windows-run-job")
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--command", default="")
    parser.add_argument("--only", choices=GROUPS,
                        help="run one group of cases; the table is printed, FILE left alone")
    args = parser.parse_args()
    groups = [args.only] if args.only else list(GROUPS)
    args.run_job = os.path.abspath(args.run_job)
    args.link_emulator = os.path.abspath(args.link_emulator)
    args.manifest_tool = os.path.abspath(args.manifest_tool)
    args.resume_latency = os.path.abspath(args.resume_latency)
    if args.baseline_run_job:
        args.baseline_run_job = os.path.abspath(args.baseline_run_job)
    if args.windows_run_job:
        args.windows_run_job = [args.wine, os.path.abspath(args.windows_run_job)]
    common.TIME_FILE = os.path.join(args.work, "time.out")
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    # Every measured process and nginx inherit this priority, so other work on
    # a shared machine disturbs all tools less; it needs root and is optional.
    try:
        os.nice(-10)
        priority = "nice -10 for every measured process, nginx and the emulator"
    except OSError:
        priority = "normal priority"
    context = {"load_start": load_average(), "md5": md5_speed(), "priority": priority,
               "cores": "%d cores" % len(os.sched_getaffinity(0)),
               "baseline": args.baseline_label, "command": args.command}

    # The clients each group needs: the two standard ones, the many small
    # files, the slow line's few pieces; the large one is made when its turn
    # comes and removed after, so that it burdens no other case.
    clients = []
    if set(groups) & {"create", "check", "loopback", "links", "memory"}:
        clients += [Client(key, total, piece, label, args.work, args.manifest_tool)
                    for key, total, piece, label in CLIENTS]
    if "files" in groups:
        clients += [Client(key, count * size, MIB, label, args.work, args.manifest_tool, count)
                    for key, count, size, label in FILE_CLIENTS]
    if "slow" in groups:
        _delay, _rate, count, piece, _limit = SLOW_LINE
        label = "%d files x %d KiB" % (count, piece >> 10)
        clients.append(Client("s1", count * piece, piece, label, args.work, args.manifest_tool,
                              count))
    for c in clients:
        t0 = time.monotonic()
        c.generate()
        log("generated %s (%s) in %.1f s" % (c.key, c.label, time.monotonic() - t0))
    by_key = {c.key: c for c in clients}

    nginx = Nginx(os.path.join(args.work, "nginx"), os.path.join(args.work, "www"))
    nginx.start()
    results = {}
    try:
        log("nginx on 127.0.0.1:%d" % nginx.port)
        for c in clients:
            t0 = time.monotonic()
            c.write_manifests(nginx)
            log("made the manifests of %s with korvath-manifest in %.1f s" % (c.key, time.monotonic() - t0))

        standard = [by_key[key] for key, _t, _p, _l in CLIENTS if key in by_key]
        if "create" in groups:
            log("korvath-manifest create, %s ..." % by_key["c1"].label)
            results["manifest"] = case_manifest_tool(args, by_key["c1"])
        if "check" in groups:
            results["check"] = {}
            for c in standard:
                complete = os.path.join(args.work, "complete-" + c.key)
                shutil.copytree(c.root, complete)
                log("check, %s ..." % c.label)
                results["check"][c.key] = case_check(args, c, complete)
                if c.key == "c1":
                    log("repair, %s ..." % c.label)
                    results["repair"] = case_repair(args, c, complete, nginx)
                shutil.rmtree(complete)
        if "loopback" in groups:
            results["download"], results["requests"] = {}, {}
            for c in standard:
                log("download, %s ..." % c.label)
                results["download"][c.key] = case_download(args, c, nginx)
                results["requests"][c.key] = case_requests(args, c, nginx)
            results["curl_requests"] = case_curl_requests(args, by_key["c1"], nginx)
            log("resume to the first request ...")
            results["resume"] = case_resume(args)
        if "links" in groups:
            log("emulated %d ms, %d Mbit/s ..." % (2 * FAST_LINK[0], FAST_LINK[1]))
            results["fast"] = case_fast_link(args, by_key[FAST_LINK[2]], nginx)
            results["links"] = {}
            for link in LINKS:
                log("emulated %s ..." % link[6])
                results["links"][link[0]] = case_link(args, by_key[link[3]], link, nginx)
        if "files" in groups:
            results["files"] = {}
            for key, _count, _size, label in FILE_CLIENTS:
                log("%s, emulated link, against curl --parallel ..." % label)
                results["files"][key] = case_files(args, by_key[key], nginx)
        if "slow" in groups:
            log("a 2.6 KiB/s line, %s (at most %d s) ..." % (by_key["s1"].label, SLOW_LINE[4]))
            results["slow"] = case_slow_line(args, by_key["s1"], nginx)
        if "memory" in groups:
            log("peak memory, 16 MiB pieces and a 1 GiB piece without end ...")
            results["memory"] = case_memory(args, by_key["c1"], nginx)
        if "big" in groups:
            big = Client(*BIG_CLIENT, args.work, args.manifest_tool)
            t0 = time.monotonic()
            big.generate()
            big.write_manifests(nginx)
            log("generated %s (%s) and its manifests in %.1f s" % (
                big.key, big.label, time.monotonic() - t0))
            log("download, %s ..." % big.label)
            results["big"] = case_big(args, big, nginx)
            shutil.rmtree(big.root)
        if "linear" in groups:
            log("download cost per byte, %s ..." % " and ".join(c[3] for c in LINEAR_CLIENTS))
            results["linear"] = case_linear(
                args, [Client(*c, args.work, args.manifest_tool) for c in LINEAR_CLIENTS], nginx)
    finally:
        nginx.stop()

    finished = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    context["load_end"] = load_average()
    table, report = build_report(args, results, started, finished, context)
    if not args.only:
        with open(args.results, "w") as f:
            f.write(report)
    log("")
    log(report)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)