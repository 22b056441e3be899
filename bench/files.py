"""Clients of many small files through an emulated link, against curl
--parallel over the same files."""

import os
import shutil

from .clients import fresh_folder, read_all, same_tree
from .common import FILES_LINK, FILES_REPEATS, PARALLEL, log, median, require
from .jobs import run_job
from .peers import curl_parallel_config, run_curl_parallel
from .servers import LinkEmulator


def case_files(args, client, nginx):
    """run_job on the whole client through the link, against curl fetching
    every file whole, PARALLEL at a time, in each round."""
    delay, rate = FILES_LINK
    emu = LinkEmulator(args.link_emulator, nginx.port, delay, rate)
    dest = os.path.join(args.work, "dest")
    config = os.path.join(args.work, "%s.curl" % client.key)
    rounds = min(args.repeats, FILES_REPEATS)
    try:
        manifest = emu.url(client.subset_manifest("files-" + client.key, client.count,
                                                  emu.url("/" + client.key)))
        curl_parallel_config(client, emu.url("/" + client.key), dest, config)
        read_all(client.paths(client.root))
        ours, curl, rss, base = [], [], [], []
        path = None
        for i in range(rounds):
            fresh_folder(dest)
            job = run_job(args, client, dest, tag="files-%s-%d" % (client.key, i), url=manifest)
            require(same_tree(client, dest), "run_job's download differs from the source")
            ours.append(job.seconds)
            rss.append(job.run.maxrss_kib)
            if path is None:
                path = job.window_path()
                log("  W in the first run: " + path)
            if args.baseline_run_job:
                fresh_folder(dest)
                job = run_job(args, client, dest, tag="files-baseline-%s-%d" % (client.key, i),
                              url=manifest, program=args.baseline_run_job)
                require(same_tree(client, dest), "the baseline's download differs from the source")
                base.append(job.seconds)
            fresh_folder(dest)
            r = run_curl_parallel(config, PARALLEL)
            require(same_tree(client, dest), "curl's download differs from the source")
            curl.append(r.seconds)
        shutil.rmtree(dest)
    finally:
        emu.stop()
    return {"ours": median(ours), "curl": median(curl), "rss": max(rss), "rounds": rounds,
            "base": median(base) if base else None, "w_path": path,
            "total": client.total, "count": client.count, "link": emu.mib_per_s()}
