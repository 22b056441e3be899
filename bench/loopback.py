"""Downloads over loopback: an empty folder against curl and aria2c, the
requests the server sees, and the repair of damaged pieces."""

import os
import shutil

from . import make_client
from .clients import fresh_folder, read_all, same_tree
from .common import FILE_COUNT, median, require
from .jobs import run_job
from .peers import (aria2_input, curl_config, curl_parallel_config, run_aria2, run_curl,
                    run_curl_parallel)


def case_download(args, client, nginx):
    dest = os.path.join(args.work, "dest")
    config = os.path.join(args.work, "%s.curl" % client.key)
    aria = os.path.join(args.work, "%s.aria2" % client.key)
    curl_config(client, nginx, config)
    aria2_input(client, nginx, aria)
    read_all(client.paths(client.root))  # the server's files hot
    res = {"ours": [], "ours_wall": [], "ours_cpu": [], "ours_rss": [], "ours_wchar": [],
           "curl": [], "curl_cpu": [], "aria2": [], "aria2_cpu": [], "base": [], "base_cpu": [],
           "win": [], "win_cpu": []}
    for i in range(args.repeats):
        fresh_folder(dest)
        job = run_job(args, client, dest, tag="download-%s-%d" % (client.key, i))
        require(same_tree(client, dest), "run_job's download differs from the source")
        # The job's own figure: from Start to Complete. The process ends up to a
        # second later, when the idle worker notices the shutdown.
        res["ours"].append(job.seconds)
        res["ours_wall"].append(job.run.seconds)
        res["ours_cpu"].append(job.run.cpu)
        res["ours_rss"].append(job.run.maxrss_kib)
        res["ours_wchar"].append(job.wchar)

        if args.baseline_run_job:
            fresh_folder(dest)
            base = run_job(args, client, dest, tag="baseline-%s-%d" % (client.key, i),
                           program=args.baseline_run_job)
            require(same_tree(client, dest), "the baseline's download differs from the source")
            res["base"].append(base.seconds)
            res["base_cpu"].append(base.run.cpu)

        if args.windows_run_job:
            fresh_folder(dest)
            win = run_job(args, client, dest, tag="windows-%s-%d" % (client.key, i),
                          program=args.windows_run_job)
            require(same_tree(client, dest), "run_job.exe's download differs from the source")
            res["win"].append(win.seconds)
            res["win_cpu"].append(win.run.cpu)

        fresh_folder(dest)
        r = run_curl(client, config, dest)
        require(same_tree(client, dest), "curl's download differs from the source")
        res["curl"].append(r.seconds)
        res["curl_cpu"].append(r.cpu)

        fresh_folder(dest)
        r = run_aria2(client, aria, dest)
        require(same_tree(client, dest), "aria2c's download differs from the source")
        res["aria2"].append(r.seconds)
        res["aria2_cpu"].append(r.cpu)
    shutil.rmtree(dest)
    out = {k: median(v) if v else None for k, v in res.items()}
    out["ours_rss"] = max(res["ours_rss"])
    return out


def case_requests(args, client, nginx):
    """One untimed download through the logged location: the requests the
    server saw and the connections they came on."""
    dest = os.path.join(args.work, "dest")
    fresh_folder(dest)
    nginx.clear_log()
    run_job(args, client, dest, logged=True, tag="requests-%s" % client.key)
    require(same_tree(client, dest), "run_job's download differs from the source")
    entries = [e for e in nginx.read_log() if e[0].startswith("/logged/")]
    expected = ["%s %d-%d" % (name.replace("\\", "/"), first, last)
                for name, first, last in client.pieces()]
    got = ["%s %s" % (e[0][len("/logged/") + len(client.key):], e[1][len("bytes="):])
           for e in entries]
    shutil.rmtree(dest)
    # nginx logs a request when its answer is finished: with several pieces on
    # their way the log is in the order of completion.
    position = {piece: i for i, piece in enumerate(expected)}
    return {
        "requests": len(entries),
        "each_once": sorted(got) == sorted(expected),
        "in_order": got == expected,
        "displacement": max((abs(position[g] - i) for i, g in enumerate(got) if g in position),
                            default=0),
        "connections": len({e[4] for e in entries}),
        "bytes": sum(e[3] for e in entries),
    }


def case_curl_requests(args, client, nginx):
    """The requests nginx logs for curl fetching every file of client whole
    (16 at a time), for the requests per GiB of the engine's clean run."""
    dest = os.path.join(args.work, "dest")
    config = os.path.join(args.work, "%s-logged.curl" % client.key)
    fresh_folder(dest)
    curl_parallel_config(client, nginx.url("/logged/" + client.key), dest, config)
    nginx.clear_log()
    run_curl_parallel(config, 16)
    require(same_tree(client, dest), "curl's download differs from the source")
    entries = [e for e in nginx.read_log() if e[0].startswith("/logged/")]
    shutil.rmtree(dest)
    return {"requests": len(entries), "bytes": sum(e[3] for e in entries)}


def case_big(args, client, nginx):
    """The large client over loopback into an empty folder, run_job against the
    curl sequence in each round; every round's time, for the spread."""
    dest = os.path.join(args.work, "dest")
    config = os.path.join(args.work, "%s.curl" % client.key)
    curl_config(client, nginx, config)
    read_all(client.paths(client.root))
    ours, cpu, rss, curl, base = [], [], [], [], []
    for i in range(args.repeats):
        fresh_folder(dest)
        job = run_job(args, client, dest, tag="big-%d" % i)
        require(same_tree(client, dest), "run_job's download differs from the source")
        ours.append(job.seconds)
        cpu.append(job.run.cpu)
        rss.append(job.run.maxrss_kib)
        if args.baseline_run_job:
            fresh_folder(dest)
            b = run_job(args, client, dest, tag="big-baseline-%d" % i,
                        program=args.baseline_run_job)
            require(same_tree(client, dest), "the baseline's download differs from the source")
            base.append(b.seconds)
        fresh_folder(dest)
        r = run_curl(client, config, dest)
        require(same_tree(client, dest), "curl's download differs from the source")
        curl.append(r.seconds)
    shutil.rmtree(dest)
    return {"ours": median(ours), "ours_all": ours, "cpu": median(cpu), "rss": max(rss),
            "curl": median(curl), "curl_all": curl, "base": median(base) if base else None,
            "base_all": base}


def damage(client, folder, index):
    """Spoils one piece per file (a different one each round); returns the
    requests that must come again, as (path, range)."""
    ranges = []
    for f, (name, _size, pieces) in enumerate(client.records):
        k = (f * 5 + index * 3 + 1) % len(pieces)
        first = sum(size for size, _d in pieces[:k])
        ranges.append(("/logged/%s%s" % (client.key, name.replace("\\", "/")),
                       "bytes=%d-%d" % (first, first + pieces[k][0] - 1)))
        with open(make_client.local_path(folder, name), "r+b") as out:
            out.seek(first + pieces[k][0] // 2)
            old = out.read(64)
            out.seek(first + pieces[k][0] // 2)
            out.write(bytes(b ^ 0xFF for b in old))
    return ranges


def case_repair(args, client, complete, nginx):
    seconds, fetched, requests = [], [], []
    for i in range(args.repeats):
        expected = damage(client, complete, i)
        os.sync()
        nginx.clear_log()
        job = run_job(args, client, complete, logged=True, tag="repair-%d" % i)
        entries = [e for e in nginx.read_log() if e[0].startswith("/logged/")]
        got = sorted((e[0], e[1]) for e in entries)
        require(got == sorted(expected), "repair fetched other ranges than the damaged pieces: %s" % got)
        require(same_tree(client, complete), "the repaired client differs from the source")
        seconds.append(job.seconds)
        fetched.append(sum(e[3] for e in entries))
        requests.append(len(entries))
    require(len(set(fetched)) == 1, "bytes fetched differ between rounds: %s" % fetched)
    return {"seconds": median(seconds), "bytes": fetched[0], "requests": requests[0],
            "expected": FILE_COUNT * client.piece}


def case_linear(args, clients, nginx):
    """Seconds per GiB of one download of each client (smallest first), run_job
    and the baseline's, each client made when its turn comes and removed after."""
    dest = os.path.join(args.work, "dest")
    out = []
    for client in clients:
        client.generate()
        client.write_manifests(nginx)
        read_all(client.paths(client.root))
        ours, base = [], []
        for i in range(min(args.repeats, 3)):
            fresh_folder(dest)
            job = run_job(args, client, dest, tag="linear-%s-%d" % (client.key, i))
            require(same_tree(client, dest), "run_job's download differs from the source")
            ours.append(job.seconds)
            if args.baseline_run_job:
                fresh_folder(dest)
                b = run_job(args, client, dest, tag="linear-base-%s-%d" % (client.key, i),
                            program=args.baseline_run_job)
                require(same_tree(client, dest), "the baseline's download differs from the source")
                base.append(b.seconds)
        shutil.rmtree(dest)
        shutil.rmtree(client.root)
        gib = client.total / (1 << 30)
        out.append({"label": client.label, "ours": median(ours) / gib, "ours_all": ours,
                    "base": median(base) / gib if base else None, "base_all": base})
    return out
