"""Downloads through the link emulator: the fast link against one curl
transfer and aria2c, and the slower links against their rates."""

import os
import shutil

from . import make_client
from .clients import fresh_folder, read_all, same_tree
from .common import (CURL_LINKS, DEFAULT_CONNECTIONS, FAST_LINK, FAST_LINK_BIG_PIECE,
                     FAST_LINK_MORE, SLOW_LINE, log, median, require)
from .jobs import run_job
from .peers import round_trip_ms, run_aria2, run_curl_single, write_concatenation
from .servers import LinkEmulator


def case_fast_link(args, c1, nginx):
    """20 ms, 1 Gbit/s: run_job on 256 MiB of c1 against one curl transfer of
    the same bytes and aria2c -x4 -s4, all through one emulator."""
    delay, rate, _key, count = FAST_LINK
    emu = LinkEmulator(args.link_emulator, nginx.port, delay, rate)
    dest = os.path.join(args.work, "dest")
    try:
        total = sum(size for _n, size, _p in c1.records[:count])
        manifest = emu.url(c1.subset_manifest("fast", count, emu.url("/" + c1.key)))
        big_pieces = emu.url(c1.subset_manifest("fast-big", count, emu.url("/" + c1.key),
                                                piece=FAST_LINK_BIG_PIECE))
        single = os.path.join(args.work, "www", "fast.bin")
        write_concatenation(c1, count, single)
        aria = os.path.join(args.work, "fast.aria2")
        with open(aria, "w") as f:
            for name, _size, _pieces in c1.records[:count]:
                f.write("%s\n  out=%s\n" % (emu.url("/" + c1.key + name.replace("\\", "/")),
                                              name.lstrip("\\").replace("\\", "/")))
        read_all([single] + c1.paths(c1.root)[:count])
        res = {"ours": [], "more": [], "sized": [], "curl": [], "aria2": [], "rss": [],
               "big": [], "big_rss": [], "win": []}
        fast_path = None
        for i in range(args.repeats):
            fresh_folder(dest)
            job = run_job(args, c1, dest, tag="fast-%d" % i, url=manifest, total=total)
            require(same_tree(c1, dest, count), "run_job's download differs from the source")
            res["ours"].append(job.seconds)
            if i == 0:
                log("  W in the first run: " + job.window_path())
                fast_path = job.window_path()
            res["rss"].append(job.run.maxrss_kib)
            fresh_folder(dest)
            job = run_job(args, c1, dest, tag="fast-more-%d" % i, url=manifest, total=total,
                          connections=FAST_LINK_MORE)
            require(same_tree(c1, dest, count), "run_job's download differs from the source")
            res["more"].append(job.seconds)
            fresh_folder(dest)
            job = run_job(args, c1, dest, tag="fast-big-%d" % i, url=big_pieces, total=total)
            require(same_tree(c1, dest, count), "run_job's download differs from the source")
            res["big"].append(job.seconds)
            res["big_rss"].append(job.run.maxrss_kib)
            # The same with every file already at its size (as the file system
            # gives it without writing zeros): the download phase alone.
            fresh_folder(dest)
            for name, size, _p in c1.records[:count]:
                path = make_client.local_path(dest, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.truncate(size)
            job = run_job(args, c1, dest, tag="fast-sized-%d" % i, url=manifest, total=total)
            require(same_tree(c1, dest, count), "run_job's download differs from the source")
            res["sized"].append(job.phase_seconds(3))
            if args.windows_run_job:
                fresh_folder(dest)
                win = run_job(args, c1, dest, tag="fast-windows-%d" % i, url=manifest,
                              total=total, program=args.windows_run_job)
                require(same_tree(c1, dest, count), "run_job.exe's download differs from the source")
                res["win"].append(win.seconds)
            fresh_folder(dest)
            r = run_curl_single(emu.url("/fast.bin"), os.path.join(dest, "fast.bin"))
            require(os.path.getsize(os.path.join(dest, "fast.bin")) == total, "curl fell short")
            res["curl"].append(r.seconds)
            fresh_folder(dest)
            r = run_aria2(c1, aria, dest, connections=4)
            res["aria2"].append(r.seconds)
        require(same_tree(c1, dest, count), "aria2c's download differs from the source")
        rtt = median([round_trip_ms(emu.url("/fast.bin")) for _ in range(5)])
        os.unlink(single)
        shutil.rmtree(dest)
    finally:
        emu.stop()
    out = {k: median(v) if v else None for k, v in res.items()}
    out["rss"] = max(res["rss"])
    out["big_rss"] = max(res["big_rss"])
    out.update({"total": total, "link": emu.mib_per_s(), "rtt_ms": rtt, "delay_ms": delay,
                "w_path": fast_path})
    return out


def case_link(args, client, link, nginx):
    """run_job on the first files of client through an emulated link, against
    the link's rate and, on the links of CURL_LINKS, one curl transfer of the
    same bytes in each round."""
    key, delay, rate, _ckey, count, connections, _label = link
    emu = LinkEmulator(args.link_emulator, nginx.port, delay, rate)
    dest = os.path.join(args.work, "dest")
    single = os.path.join(args.work, "www", "%s.bin" % key)
    try:
        total = sum(size for _n, size, _p in client.records[:count])
        manifest = emu.url(client.subset_manifest(key, count, emu.url("/" + client.key)))
        if key in CURL_LINKS:
            write_concatenation(client, count, single)
            read_all([single])
        seconds, rss, curl, base = [], [], [], []
        path = None
        for i in range(args.repeats):
            fresh_folder(dest)
            job = run_job(args, client, dest, tag="%s-%d" % (key, i), url=manifest,
                          total=total, connections=connections,
                          longest_range=client.piece if connections else None)
            require(same_tree(client, dest, count), "run_job's download differs from the source")
            seconds.append(job.seconds)
            rss.append(job.run.maxrss_kib)
            if path is None:
                path = job.window_path()
                log("  W in the first run: " + path)
            if args.baseline_run_job:
                fresh_folder(dest)
                job = run_job(args, client, dest, tag="baseline-%s-%d" % (key, i), url=manifest,
                              total=total, connections=connections,
                              longest_range=client.piece if connections else None,
                              program=args.baseline_run_job)
                require(same_tree(client, dest, count),
                        "the baseline's download differs from the source")
                base.append(job.seconds)
            if key in CURL_LINKS:
                fresh_folder(dest)
                r = run_curl_single(emu.url("/%s.bin" % key), os.path.join(dest, "single.bin"))
                require(os.path.getsize(os.path.join(dest, "single.bin")) == total,
                        "curl fell short")
                curl.append(r.seconds)
        shutil.rmtree(dest)
        if os.path.exists(single):
            os.unlink(single)
    finally:
        emu.stop()
    return {"seconds": median(seconds), "total": total, "link": emu.mib_per_s(),
            "rss": max(rss), "connections": connections or DEFAULT_CONNECTIONS,
            "fixed": connections,
            "piece": client.piece, "curl": median(curl) if curl else None,
            "base": median(base) if base else None, "w_path": path}


def case_slow_line(args, client, nginx):
    """run_job on a client of a few one-piece files through a 2.6 KiB/s line,
    bounded by a time limit: whether it completes, and when."""
    delay, rate, _count, _piece, limit = SLOW_LINE
    emu = LinkEmulator(args.link_emulator, nginx.port, delay, rate)
    dest = os.path.join(args.work, "dest")
    try:
        manifest = emu.url(client.subset_manifest("slow", client.count, emu.url("/" + client.key)))
        fresh_folder(dest)
        job = run_job(args, client, dest, tag="slow", url=manifest, limit=limit, complete=False)
        completed = job.phase == 4 and job.done == job.total == client.total
        log("  W: " + job.window_path())
        require(not completed or same_tree(client, dest),
                "run_job's download differs from the source")
        shutil.rmtree(dest)
    finally:
        emu.stop()
    return {"completed": completed, "seconds": job.seconds, "done": job.done, "phase": job.phase,
            "total": client.total, "limit": limit, "w_path": job.window_path(), "rate": emu.rate_mbit * 1e6 / 8 / 1024,
            "delay_ms": delay}
